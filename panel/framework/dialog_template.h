#pragma once
// Dialog templates built in memory from control tables. A table row says what
// a resource script would: id, kind, caption, whether the control starts
// visible, and its rectangle in dialog units. The same table serves the
// dialog and the tests that check it.
#include <windows.h>

#include <cstdint>
#include <span>
#include <vector>

namespace orvi::ui {

enum class ControlKind {
  kLabel,             // left-aligned static text
  kCentredLabel,      // centred static text
  kFramedLabel,       // centred static text in a sunken frame
  kButton,            // push button
  kDefaultButton,     // the default push button
  kPushCheck,         // check box that looks like a push button
  kRadio,             // auto radio button
  kRadioGroupStart,   // auto radio button that opens a group
  kGroupBox,
  kDropList,          // drop-down combo box with a list only
  kTabStrip,
  kVerticalSlider,
  kIpAddress,
  kEdit,              // one-line edit box
  kReadOnlyEdit,      // one-line edit box the user cannot change
  kVerticalRule,      // an etched vertical line
};

struct ControlRow {
  int id;  // -1 for static controls no code refers to
  ControlKind kind;
  const char* caption;  // ASCII; empty for none
  bool visible;
  short x, y, cx, cy;  // dialog units
};

enum class DialogKind {
  kMain,   // a top-level dialog with a caption, a system menu and a minimise box
  kPage,   // a child dialog laid over a tab strip
  kPopup,  // a top-level dialog with a caption, for dialogs over the main one
};

struct DialogTable {
  int templateId;  // the resource number this table stands for
  DialogKind kind;
  const char* caption;
  short cx, cy;  // dialog units
  std::span<const ControlRow> controls;
};

// The window style a control of `kind` is created with (WS_VISIBLE not included).
DWORD ControlStyle(ControlKind kind);
// The template the dialog manager takes, in 8-point "MS Shell Dlg": a block of
// WORDs, DWORD-aligned as DLGTEMPLATE and DLGITEMTEMPLATE require.
std::vector<WORD> BuildDialogTemplate(const DialogTable& table);

}  // namespace orvi::ui
