/*
 * Turns a control table into the block of 16-bit words that the dialog manager reads in place of a
 * compiled dialog resource. BuildDialogTemplate writes a header and then one item per table row,
 * appending through a single TemplateWriter, so the order of the calls is the layout of the
 * result. A row's kind is looked up twice, in ControlStyle for the style bits and in WriteClass
 * for the window class. The two must agree, because the low style bits mean different things to
 * different classes.
 */
#include "panel/framework/dialog_template.h"

#include <commctrl.h>

namespace orvi::ui {
namespace {

// Predefined window classes a template names by atom.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;
constexpr WORD kComboAtom = 0x0085;

class TemplateWriter {
 public:
  void Word(WORD w) { m_words.push_back(w); }
  // The low word goes first, which is how a DWORD lies in memory on Windows.
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  // ASCII text as the template's UTF-16, terminated.
  void Text(const char* text) {
    // The cast through unsigned char stops sign extension: a char of 0xE9 is written as 0x00E9,
    // not 0xFFE9. A null pointer gives the terminator alone.
    for (const char* p = text ? text : ""; *p; ++p) Word(static_cast<unsigned char>(*p));
    Word(0);
  }
  // Counts from the start of the block, two words to a DWORD: after 31 words one zero word is
  // added, after 32 none.
  void AlignToDword() {
    if (m_words.size() % 2) Word(0);
  }
  std::vector<WORD> Take() { return std::move(m_words); }

 private:
  std::vector<WORD> m_words;
};

// The word 0xFFFF announces that a class atom follows; without it the field is read as a
// terminated class name. The default case covers the button family, so a new kind that is not a
// button needs a case of its own.
void WriteClass(TemplateWriter& w, ControlKind kind) {
  switch (kind) {
    case ControlKind::kLabel:
    case ControlKind::kCentredLabel:
    case ControlKind::kFramedLabel:
    case ControlKind::kVerticalRule:
      w.Word(0xFFFF), w.Word(kStaticAtom);
      return;
    case ControlKind::kDropList:
      w.Word(0xFFFF), w.Word(kComboAtom);
      return;
    case ControlKind::kTabStrip:
      w.Text("SysTabControl32");
      return;
    case ControlKind::kVerticalSlider:
      w.Text("msctls_trackbar32");
      return;
    case ControlKind::kIpAddress:
      w.Text("SysIPAddress32");
      return;
    case ControlKind::kEdit:
    case ControlKind::kReadOnlyEdit:
      w.Word(0xFFFF), w.Word(kEditAtom);
      return;
    default:
      w.Word(0xFFFF), w.Word(kButtonAtom);
      return;
  }
}

DWORD DialogStyle(DialogKind kind) {
  switch (kind) {
    case DialogKind::kMain:
      return WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_CENTER | DS_SHELLFONT;
    case DialogKind::kPage:
      // DS_CONTROL makes the page behave as part of the dialog around it, so the Tab key can move
      // between the two.
      return WS_CHILD | DS_CONTROL | DS_SHELLFONT;
    case DialogKind::kPopup:
      return WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SHELLFONT;
  }
  return 0;
}

}  // namespace

DWORD ControlStyle(ControlKind kind) {
  // Every control but a radio button starts a group, so a run of radio
  // buttons is one group however the table orders its neighbours.
  constexpr DWORD kChild = WS_CHILD | WS_GROUP;
  switch (kind) {
    case ControlKind::kLabel:
      return kChild | SS_LEFT;
    case ControlKind::kCentredLabel:
      return kChild | SS_CENTER;
    case ControlKind::kFramedLabel:
      return kChild | SS_CENTER | SS_CENTERIMAGE | SS_SUNKEN;
    case ControlKind::kButton:
      return kChild | WS_TABSTOP | BS_PUSHBUTTON;
    case ControlKind::kDefaultButton:
      return kChild | WS_TABSTOP | BS_DEFPUSHBUTTON;
    case ControlKind::kPushCheck:
      return kChild | WS_TABSTOP | BS_AUTOCHECKBOX | BS_PUSHLIKE;
    // Has neither WS_GROUP nor WS_TABSTOP: it continues the group that a kRadioGroupStart row
    // before it opened, and checking one button clears the others in that group.
    case ControlKind::kRadio:
      return WS_CHILD | BS_AUTORADIOBUTTON;
    case ControlKind::kRadioGroupStart:
      return kChild | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON;
    case ControlKind::kGroupBox:
      return kChild | BS_GROUPBOX;
    case ControlKind::kDropList:
      return kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
    case ControlKind::kTabStrip:
      return kChild | WS_TABSTOP | WS_CLIPSIBLINGS;
    case ControlKind::kVerticalSlider:
      return kChild | WS_TABSTOP | TBS_VERT | TBS_BOTH | TBS_NOTICKS;
    case ControlKind::kIpAddress:
      return kChild | WS_TABSTOP;
    case ControlKind::kEdit:
      return kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
    case ControlKind::kReadOnlyEdit:
      return kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_READONLY;
    case ControlKind::kVerticalRule:
      return kChild | SS_ETCHEDVERT;
  }
  return kChild;
}

std::vector<WORD> BuildDialogTemplate(const DialogTable& table) {
  TemplateWriter w;
  // DLGTEMPLATE
  w.Dword(DialogStyle(table.kind));
  w.Dword(table.kind == DialogKind::kPage ? WS_EX_CONTROLPARENT : 0);
  // The dialog manager reads exactly this many items, so the loop below must write one for each
  // row.
  w.Word(static_cast<WORD>(table.controls.size()));
  w.Word(0), w.Word(0);  // position: DS_CENTER or the caller places it
  w.Word(static_cast<WORD>(table.cx)), w.Word(static_cast<WORD>(table.cy));
  w.Word(0);  // no menu
  w.Word(0);  // the standard dialog class
  w.Text(table.caption);
  // DS_SHELLFONT contains DS_SETFONT, so these font fields must be present for all three dialog
  // kinds.
  w.Word(8);  // DS_SETFONT: point size and face
  w.Text("MS Shell Dlg");
  for (const ControlRow& c : table.controls) {
    // Strings make the length vary. The header takes 26 words plus the caption's length, so a
    // caption of 5 letters ends it at word 31 and one padding word precedes the first item.
    w.AlignToDword();
    // DLGITEMTEMPLATE
    w.Dword(ControlStyle(c.kind) | (c.visible ? WS_VISIBLE : 0));
    w.Dword(0);
    w.Word(static_cast<WORD>(c.x)), w.Word(static_cast<WORD>(c.y));
    w.Word(static_cast<WORD>(c.cx)), w.Word(static_cast<WORD>(c.cy));
    // An id of -1 becomes 0xFFFF here.
    w.Word(static_cast<WORD>(c.id));
    WriteClass(w, c.kind);
    w.Text(c.caption);
    w.Word(0);  // no creation data
  }
  return w.Take();
}

}  // namespace orvi::ui
