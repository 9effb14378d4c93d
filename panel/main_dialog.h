#pragma once
// The control panel's main dialog: it owns everything the panel knows about
// the device (version class, ids, capabilities, kernel-service handle,
// endpoint manager), hosts the pages in one of two layouts, routes the
// private messages of the endpoint manager, the poll timer, the tray icon and
// the remote control, and tears all of it down in order at the end.
//
// Its members are defined in three files: main_dialog.cpp (layouts, pages,
// commands, shutdown), device_watch.cpp (detection, capability probe,
// arrival and removal, the one-second poll, the summaries) and
// endpoint_access.cpp (the endpoint operations the pages and the remote
// commands use).
#include <windows.h>

#include <cstdint>
#include <memory>

#include "common/status_block.h"
#include "panel/device_table.h"
#include "panel/endpoint_manager.h"
#include "panel/framework/dialog.h"
#include "panel/pages/page_asio.h"
#include "panel/pages/page_play.h"
#include "panel/pages/page_record.h"
#include "panel/remote/page_remote.h"
#include "panel/tray_icon.h"
#include "panel/volume_keys.h"
#include "platform/device_api.h"

namespace orvi::panel {

inline constexpr int kMaxTabs = 8;
inline constexpr size_t kTabNameSize = 32;

// What the pages can offer, for the remote get_data reply. The caller zeroes it.
struct CapabilityReport {
  PlayCaps play;
  int32_t bPlayValid;
  RecordCaps record;
  int32_t bRecordValid;
  AsioCaps asio;
  int32_t bAsioValid;
};

class CNimboACPLDlg : public ui::CDialog {
 public:
  CNimboACPLDlg();
  ~CNimboACPLDlg() override;

  // Layout and pages.
  void ResetLayout();
  void BuildPages();
  void DestroyPages();
  void ShowCurrentPage();
  HRESULT CollectCapabilities(CapabilityReport* report);

  // The device's volume keys, pressed for 800 ms.
  void OnVolumeUp();
  void OnVolumeDown();
  // Queues a press of a volume key of the device (VolumeKeys); `ticket`
  // comes back to the remote-control page when the key is up again.
  bool QueueVolumeKey(bool up, LPARAM ticket);
  void SetLocalAddressText(uint32_t address);
  void SetRemoteAddressText(uint32_t address, BOOL keep);

  // Endpoint access for the pages and the remote commands.
  HRESULT GetPlaybackFormat(uint32_t* rate, uint32_t* bits, uint32_t* channels, uint32_t* channelMask);
  HRESULT GetRecordFormat(uint32_t index, uint32_t* rate, uint32_t* bits, uint32_t* channels, uint32_t* channelMask);
  HRESULT SetRecordFormat(uint32_t index, uint32_t rate, uint32_t bits);
  HRESULT GetPlaybackMute(BOOL* mute);
  HRESULT SetDefaultRecordInput(uint32_t index);
  HRESULT GetRecordVolume(uint32_t index, float* left, float* right, float* minimum, float* maximum, float* step);
  HRESULT SetRecordVolume(uint32_t index, float left, float right);
  HRESULT GetRecordMute(uint32_t index, BOOL* mute);
  HRESULT SetRecordMute(uint32_t index, BOOL mute);

  // Device detection and polling.
  HRESULT FindDeviceEndpoints();
  HRESULT ProbeDeviceCapabilities(uint16_t vid, uint16_t pid);
  bool RegisterUsbNotification();
  LRESULT OnDeviceChange(WPARAM event, LPARAM data);
  void OnDeviceArrived();
  void OnArrivalSettled();
  void ShowAsioSummary(DriverStatusBlock& block);
  void ShowPlaybackStreamLabel(uint32_t rate, uint32_t bits, BOOL shown);

  CEndpointManager* Endpoints() const { return m_pEndpoints; }
  const CTrayIcon& Tray() const { return m_tray; }

  // The state record. Public: the pages, the remote commands and the tests
  // read it, as the panel's other parts do.
  HWND m_hWndSelf = nullptr;
  int m_nOsClass = 4;
  uint16_t m_wVid = 0;
  uint16_t m_wPid = 0;
  CPPagePlay* m_pPagePlay = nullptr;
  CPPageRecord* m_pPageRecord = nullptr;
  CPPageASIO* m_pPageAsio = nullptr;
  CPPageRemoteCtrl* m_pPageRemote = nullptr;
  CPPageInformation* m_pPageInfo = nullptr;
  ui::CDialog* m_apTabPage[kMaxTabs] = {};
  char m_szTabName[kMaxTabs][kTabNameSize] = {};
  int m_nTabCount = 0;
  int m_nAsioTab = 0;
  int m_nCurTab = 0;
  BOOL m_bArrivalPending = FALSE;
  int m_bPlayRecPP = 0;
  int m_bAsioDrvPP = 1;
  int m_bRmtCtrlPP = 0;
  BOOL m_bPlaybackLayout = FALSE;
  BOOL m_bAsioLayout = FALSE;
  BOOL m_bAsioRunning = FALSE;
  int m_nStreamRate = 0;
  int m_nStreamBits = 0;
  int m_nAsioRate = 0;
  int m_nAsioBits = 0;
  float m_fAsioBufferMs = 0.0f;
  char m_szAsioFormat[16] = {};
  UniqueDevNotify m_hDevNotify;
  HANDLE m_hDevice = INVALID_HANDLE_VALUE;
  BOOL m_bDeviceRetry = FALSE;
  int m_nRetryCountdown = 6;
  BOOL m_bFirstTick = FALSE;
  CEndpointManager* m_pEndpoints = nullptr;
  BOOL m_bRenderFound = FALSE;
  BOOL m_bCaptureFound = FALSE;
  BOOL m_bAsioAvailable = FALSE;
  int m_bRemoteServer = 0;   // the user started the server and has not stopped it
  uint16_t m_wRemotePort = 0;  // the port it was started on
  int m_nPlayRate = 0;
  uint16_t m_wPlayBits = 0;
  int m_nRecRate = 0;
  uint16_t m_wRecBits = 0;
  int m_nRecInputs = 0;
  uint32_t m_dwPlayRateMask = 0;
  uint32_t m_dwPlayBitsMask = 0;
  uint32_t m_dwRecRateMask = 0;
  uint32_t m_dwRecBitsMask = 0;
  HICON m_hIcon = nullptr;

 protected:
  BOOL OnInitDialog() override;
  ui::MessageResult WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnCommand(WORD id, WORD code, HWND control) override;
  void OnOK() override;
  LRESULT OnNotify(const NMHDR& header) override;
  ui::MessageResult OnTimer(UINT_PTR id) override;
  BOOL DestroyWindow() override;

 private:
  // Routed before the framework sees the command; true when it was one of them.
  bool OnPrivateCommand(WORD id);
  void OnPlaybackButton();
  void OnAsioButton();
  void OnShowAsio();
  void SwitchLayout(bool playback);
  void ReadPageSwitches();
  void OpenKernelService();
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
  void DestroyPagesBut(const ui::CDialog* kept);
  void DropReplacedRemotePage();
  void ShowControls(std::initializer_list<int> ids, bool shown);
  bool IsVista() const;
  void PollTick();
  void PollEndpointFormats();
  void PollDeviceService();

  CTrayIcon m_tray;
  // The remote-control page the last DestroyPages left, for the next to take over.
  CPPageRemoteCtrl* m_pPageRemoteReplaced = nullptr;
  // Every page this dialog created, whether listed or not; a rebuild destroys
  // them all (DestroyPages), the remote-control page once its successor took
  // over its server.
  std::vector<std::unique_ptr<ui::CDialog>> m_pages;
  std::unique_ptr<VolumeKeys> m_pKeys;
};

}  // namespace orvi::panel
