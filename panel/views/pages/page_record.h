#pragma once
// The Record page: one recording format for every input of the device, which
// input is recorded, and the level and mute of the line input. A view of the
// panel model.
#include <windows.h>

#include <cstdint>

#include "panel/framework/dialog.h"
#include "panel/views/pages/format_buttons.h"

namespace orvi::panel {

class PanelModel;

class CPPageRecord : public ui::CPage {
 public:
  explicit CPPageRecord(PanelModel& model);

  // The format every input has, on the buttons.
  void ShowFormat();
  void RefreshVolume();
  void RefreshMute();
  void RefreshInput();

 protected:
  BOOL OnInitDialog() override;
  void OnCommand(WORD id, WORD code, HWND control) override;
  void OnVScroll(HWND control, WORD code) override;

 private:
  void ShowSupportedFormats();
  void ShowInputControls();
  void ApplyFormat();
  void OnSelchangeInput();
  void OnMuteClicked();

  PanelModel& m_model;
  int m_nInput = 0;
  LevelSliders m_levels;
};

}  // namespace orvi::panel
