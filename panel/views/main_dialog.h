#pragma once
// The control panel's main dialog: a view of the panel model. It hosts the
// pages in one of two layouts, shows the model's summaries (playback format,
// the device's stream, the ASIO driver, the remote-control server), routes
// the user's commands and the tray icon's to the model, and builds its pages
// again when the model says the device or the layout changed.
//
// It owns the model and the remote protocol's end of it (RemoteService):
// they live as long as its window.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "panel/framework/dialog.h"
#include "panel/model/panel_model.h"
#include "panel/views/pages/page_asio.h"
#include "panel/views/pages/page_play.h"
#include "panel/views/pages/page_record.h"
#include "panel/views/page_remote.h"
#include "panel/remote/remote_service.h"
#include "panel/views/tray_icon.h"

namespace orvi::panel {

inline constexpr int kMaxTabs = 8;
inline constexpr size_t kTabNameSize = 32;

class CNimboACPLDlg : public ui::CDialog, private PanelObserver {
 public:
  CNimboACPLDlg();
  ~CNimboACPLDlg() override;

  PanelModel& Model() { return m_model; }
  const CTrayIcon& Tray() const { return m_tray; }

  // The pages built for the model's state; null when not built. The remote-
  // control page is never listed: the ASIO layout's remote-control group
  // stands for it.
  CPPagePlay* m_pPagePlay = nullptr;
  CPPageRecord* m_pPageRecord = nullptr;
  CPPageASIO* m_pPageAsio = nullptr;
  CPPageRemoteCtrl* m_pPageRemote = nullptr;
  CPPageInformation* m_pPageInfo = nullptr;
  // The listed pages, in tab order, and the one shown.
  ui::CDialog* m_apTabPage[kMaxTabs] = {};
  char m_szTabName[kMaxTabs][kTabNameSize] = {};
  int m_nTabCount = 0;
  int m_nAsioTab = 0;
  int m_nCurTab = 0;

 protected:
  BOOL OnInitDialog() override;
  ui::MessageResult WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnCommand(WORD id, WORD code, HWND control) override;
  void OnOK() override;
  LRESULT OnNotify(const NMHDR& header) override;
  BOOL DestroyWindow() override;

 private:
  // PanelObserver
  void OnDeviceChanged() override;
  void OnPlaybackFormatChanged() override;
  void OnRecordFormatChanged() override;
  void OnRecordInputChanged() override;
  void OnLevelsChanged() override;
  void OnDeviceStream(bool firstTick) override;
  void OnAsioChanged(bool show) override;
  void OnServerChanged() override;
  void OnVolumeKey(bool up, LPARAM ticket) override;

  bool OnPrivateCommand(WORD id);
  void OnShowAsio();
  void BuildPages();
  void DestroyPages();
  void ShowCurrentPage();
  void ShowLayoutStrips();
  void FillTabStrip(int strip, int leftMargin);
  void ListPage(ui::CDialog* page, const char* caption);
  // BuildPages' steps, in its order.
  void BuildPlaybackPages();
  void BuildRecordPage();
  void BuildAsioPages();
  void BuildRemotePage();
  void BuildInformationPage();
  template <typename Page>
  Page* CreatePage(std::unique_ptr<Page> page);
  void ShowControls(std::initializer_list<int> ids, bool shown);
  void ShowPlaybackSummary();
  void ShowAsioSummary();
  void ShowStreamLabel();
  void ShowServer();

  PanelModel m_model;
  std::unique_ptr<RemoteService> m_pRemote;
  CTrayIcon m_tray;
  HICON m_hIcon = nullptr;
  // Every page built, listed or not; a rebuild destroys them all.
  std::vector<std::unique_ptr<ui::CDialog>> m_pages;
};

}  // namespace orvi::panel
