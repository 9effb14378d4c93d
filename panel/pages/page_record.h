#pragma once
// The Record page: one recording format for every input of the device, which
// input is recorded, and the level and mute of the line input.
#include <windows.h>

#include <cstdint>

#include "panel/endpoint_manager.h"
#include "panel/framework/dialog.h"
#include "panel/pages/format_buttons.h"

namespace orvi::panel {

class CNimboACPLDlg;

inline constexpr size_t kInputNameSize = 16;

// This page's part of the capability report.
struct RecordCaps {
  int32_t anRates[16];
  int32_t nRateCount;
  int32_t anBits[4];
  int32_t nBitsCount;
  char aszInputNames[2][kInputNameSize];
  int32_t nInputNameCount;
};

class CPPageRecord : public ui::CPage {
 public:
  explicit CPPageRecord(CNimboACPLDlg* dlg);

  void ShowSupportedFormats();
  void RefreshFormat(uint32_t index);
  void ApplyFormat();
  void ShowInputControls();
  void RefreshVolume();
  void RefreshMute();
  void RefreshInput();
  HRESULT GetCapabilities(RecordCaps* caps) const;
  // The recording inputs, in the endpoint manager's order, and which of them
  // is a line connector.
  int InputCount() const { return m_nInputs; }
  bool IsLineInput(int input) const;

 protected:
  BOOL OnInitDialog() override;
  void OnCommand(WORD id, WORD code, HWND control) override;
  void OnVScroll(HWND control, WORD code) override;

 private:
  void OnSelchangeInput();
  void OnMuteClicked();

  CNimboACPLDlg* m_pDlg;
  int m_nInputs = 0;
  int m_nInput = 0;
  GUID m_aInputType[kMaxEndpoints] = {};
  LevelSliders m_levels;
};

}  // namespace orvi::panel
