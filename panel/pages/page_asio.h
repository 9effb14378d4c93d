#pragma once
// The ASIO page: the driver's state, device and running format from the
// shared status block, and the two settings the panel gives the driver
// (preferred bit depth, buffer length), kept in the per-user registry between
// runs. It also carries the panel's reset request to the driver and the
// driver's requests to the main dialog's timer.
#include <windows.h>

#include <cstdint>

#include "common/status_block.h"
#include "panel/framework/dialog.h"
#include "platform/mapped_view.h"
#include "platform/unique_handle.h"

namespace orvi::panel {

class CNimboACPLDlg;

// This page's part of the capability report.
struct AsioCaps {
  int32_t anBufferMs[60];
  int32_t nBufferCount;
  int32_t anBits[4];
  int32_t nBitsCount;
};

class CPPageASIO : public ui::CPage {
 public:
  explicit CPPageASIO(CNimboACPLDlg* dlg);
  ~CPPageASIO() override;

  // Shows the block: state, device, settings, running format; then the main
  // dialog's ASIO summary. Nothing without a mapped block holding the magic.
  void Refresh();
  // The driver's change and show requests: (WM_COMMAND, IDC_SHOW_ASIO or
  // IDC_REFRESH_ASIO) when it reported a change; false when it did not.
  bool TakeRequest(UINT* message, WPARAM* wParam);
  HRESULT GetCapabilities(AsioCaps* caps) const;
  // The two settings, as a remote controller sets them: a buffer length the
  // list offers and a bit depth the driver supports. False, nothing changed,
  // for any other value or without a block.
  bool ApplySettings(uint32_t bufferMs, uint32_t bits);

  bool HasBlock() const { return m_pBlock != nullptr; }
  DriverStatusBlock* Block() const { return m_pBlock; }

 protected:
  BOOL OnInitDialog() override;
  void OnCommand(WORD id, WORD code, HWND control) override;
  void OnDestroy() override;

 private:
  bool HasValidBlock() const { return m_pBlock && m_pBlock->dwMagic == kStatusBlockMagic; }
  void OnBitsClicked();
  void OnSelchangeBufferSize();
  void OnReset();
  void LoadSettings();
  void SaveSettings();
  void CloseBlock();
  void SetBufferSetting(uint32_t setting);
  void SetBitsSetting(uint32_t bits);

  CNimboACPLDlg* m_pDlg;
  UniqueHandle m_hMap;
  MappedView m_view;
  DriverStatusBlock* m_pBlock = nullptr;
  bool m_bSettingsChanged = false;  // by the user, here or remotely: saved at the end
};

// "No Device Available": listed when no other page can be shown.
class CPPageInformation : public ui::CPage {
 public:
  CPPageInformation();
};

}  // namespace orvi::panel
