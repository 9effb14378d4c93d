#pragma once
// The Playback page: the formats the device's playback endpoint may take, the
// one it has, and its levels and mute; and the device's own report of what it
// streams. In the ASIO layout it exists without a tab, for the poll and the
// remote commands.
#include <windows.h>

#include <cstdint>

#include "panel/framework/dialog.h"
#include "panel/pages/format_buttons.h"

namespace orvi::panel {

class CNimboACPLDlg;

// This page's part of the capability report.
struct PlayCaps {
  int32_t anRates[16];
  int32_t nRateCount;
  int32_t anBits[4];
  int32_t nBitsCount;
};

struct PlayFormat {
  int32_t nRate;
  uint16_t wBits;
};

class CPPagePlay : public ui::CPage {
 public:
  explicit CPPagePlay(CNimboACPLDlg* dlg);

  void BuildFormatList();
  void SelectCurrentFormat();
  void RefreshVolume();
  void RefreshMute();
  void ShowStreamInfo(HRESULT result, uint32_t active, uint32_t rate, uint32_t bits, BOOL firstTick);
  HRESULT GetCapabilities(PlayCaps* caps) const;
  // A shared-mode stream is playing through the endpoint.
  bool Streaming() const { return m_bStreaming != FALSE; }

 protected:
  BOOL OnInitDialog() override;
  void OnCommand(WORD id, WORD code, HWND control) override;
  void OnVScroll(HWND control, WORD code) override;

 private:
  void OnSelchangeFormat();
  void OnRateBitsClicked();
  void OnMuteClicked();
  void SetFormat(uint32_t rate, uint32_t bits);

  CNimboACPLDlg* m_pDlg;
  LevelSliders m_levels;
  BOOL m_bStreaming = FALSE;
  int m_nInfoRate = 0;
  int m_nInfoBits = 0;
  PlayFormat m_aFormat[27] = {};
  int m_nFormats = 0;
};

}  // namespace orvi::panel
