#pragma once
// The Playback page: the formats the device's playback endpoint may take, the
// one it has, and its levels and mute; and the device's own report of what it
// streams. A view of the panel model.
#include <windows.h>

#include <cstdint>

#include "panel/framework/dialog.h"
#include "panel/views/pages/format_buttons.h"

namespace orvi::panel {

class PanelModel;

struct PlayFormat {
  int32_t nRate;
  uint16_t wBits;
};

class CPPagePlay : public ui::CPage {
 public:
  explicit CPPagePlay(PanelModel& model);

  void BuildFormatList();
  void SelectCurrentFormat();
  void RefreshVolume();
  void RefreshMute();
  // The device's stream report the last poll read.
  void ShowStreamInfo(bool firstTick);

 protected:
  BOOL OnInitDialog() override;
  void OnCommand(WORD id, WORD code, HWND control) override;
  void OnVScroll(HWND control, WORD code) override;

 private:
  void OnSelchangeFormat();
  void OnRateBitsClicked();
  void OnMuteClicked();
  void SetFormat(uint32_t rate, uint32_t bits);

  PanelModel& m_model;
  LevelSliders m_levels;
  bool m_bStreaming = false;
  PlayFormat m_aFormat[27] = {};
  int m_nFormats = 0;
};

}  // namespace orvi::panel
