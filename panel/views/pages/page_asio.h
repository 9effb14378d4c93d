#pragma once
// The ASIO page: the driver's state, device and running format from its
// status block, the two settings the panel gives the driver (preferred bit
// depth, buffer length) and its reset button. A view of the panel model,
// which holds the block.
#include <windows.h>

#include "panel/framework/dialog.h"

namespace orvi::panel {

class PanelModel;

class CPPageASIO : public ui::CPage {
 public:
  explicit CPPageASIO(PanelModel& model);

  // Shows the block: state, device, settings, running format. Nothing
  // without a block holding the magic.
  void Refresh();

 protected:
  BOOL OnInitDialog() override;
  void OnCommand(WORD id, WORD code, HWND control) override;

 private:
  void OnBitsClicked();
  void OnSelchangeBufferSize();

  PanelModel& m_model;
};

// "No Device Available": listed when no other page can be shown.
class CPPageInformation : public ui::CPage {
 public:
  CPPageInformation();
};

}  // namespace orvi::panel
