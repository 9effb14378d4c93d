// orvipanel: scripts the running control panel from the command line, as a
// user would with the mouse: wait for its window, press a button, read a
// label, end it. Used by the demo and the screenshot script.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/panel_title.h"
#include "platform/unique_handle.h"

namespace {

// Drives an already running panel from outside its process, using nothing but window messages.
// main sorts the words of the command line into a command and its arguments, checks them, finds
// the panel's window by title and then carries out that one command. Bad input ends in Usage
// before any message is sent. Waiting for the window comes before the lookup, since the panel may
// not exist yet. Controls on tab pages are reached through ShownControl, and their text is read by
// PrintText.
constexpr char kUsage[] =
    "usage: orvipanel COMMAND [ARGS] [--product ID]\n"
    "  wait [SECONDS]      wait until the panel's window is shown (default 30 s)\n"
    "  command ID          press the control or menu command ID (a number)\n"
    "  post ID             the same without waiting (for commands that open a dialog)\n"
    "  text ID             print the text of the main window's control ID\n"
    "  page-text ID        print the text of control ID on the page shown\n"
    "  select ID INDEX     choose entry INDEX (from 0) of drop-down list ID on the page shown\n"
    "  open-list ID        open drop-down list ID on the page shown (close-list ID closes it)\n"
    "  exit                end the panel as its Exit command does, and wait for it\n"
    "--product ID          the panel of product ID (default OrviQ72, the lab driver's)\n"
    "--window TITLE        a dialog of the panel by its title instead of the main window\n"
    "Exit codes: 0 done, 1 no panel runs or it did not answer in time, 2 usage error.\n";

// Posted as a WM_COMMAND id, so it has to equal the id the panel itself handles for its Exit
// command.
constexpr WORD kExitCommand = 0x8050;

// Returns the exit code, so main can report a problem and end in one statement.
int Usage(const char* problem) {
  std::fprintf(stderr, "orvipanel: %s\n%s", problem, kUsage);
  return 2;
}

// Base 0 lets strtol take decimal, hex and octal: "0x8050" gives 32848, and "010" gives 8. Empty
// text and trailing characters are refused, and an overflowing number is clamped by strtol and
// then fails the range check. The upper bound keeps the id within the low word of WM_COMMAND's
// WPARAM. On failure *id is left as it was.
bool ParseId(const char* text, int* id) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 0);
  if (!*text || *end || value < 1 || value > 0xFFFF) return false;
  *id = static_cast<int>(value);
  return true;
}

HWND Panel(const std::string& title) { return FindWindowA(nullptr, title.c_str()); }

// The page shown over a tab strip: a visible child dialog that has `id`.
HWND ShownControl(HWND panel, int id) {
  // Only direct children of the panel are looked at. Hidden ones are skipped, so when several
  // pages use the same id, the one on display answers.
  for (HWND child = GetWindow(panel, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (IsWindowVisible(child) && GetDlgItem(child, id)) return GetDlgItem(child, id);
  }
  return nullptr;
}

int PrintText(HWND control) {
  // Accepting null here lets callers pass a lookup's result straight in.
  if (!control) {
    std::fprintf(stderr, "orvipanel: no such control\n");
    return 1;
  }
  // Sent, not GetWindowText: for a window of another process that reads only
  // the caption the system keeps, which a drop-down list does not have.
  char text[256] = "";
  DWORD_PTR copied = 0;
  SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 10000,
                      &copied);
  std::printf("%s\n", text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string product = "OrviQ72";
  std::string window;
  std::string command;
  std::string argument;
  std::string second;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--product") {
      // The next word is consumed whatever it looks like, so a title may itself begin with dashes.
      if (++i >= argc) return Usage("--product needs an identifier");
      product = argv[i];
    } else if (arg == "--window") {
      if (++i >= argc) return Usage("--window needs a title");
      window = argv[i];
    } else if (command.empty()) {
      command = arg;
    } else if (argument.empty()) {
      argument = arg;
    } else if (command == "select" && second.empty()) {
      second = arg;
    } else {
      return Usage(("unexpected argument " + arg).c_str());
    }
  }
  const std::string title = window.empty() ? orvi::PanelWindowTitle(product) : window;
  if (command == "wait") {
    double seconds = 30;
    if (!argument.empty()) {
      char* end = nullptr;
      seconds = std::strtod(argument.c_str(), &end);
      // Written as a negated range so that NaN, for which both comparisons are false, is refused
      // too.
      if (*end || !(seconds > 0 && seconds <= 3600)) return Usage("wait needs seconds above 0 up to 3600");
    }
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
      HWND w = Panel(title);
      // A window can exist before it is shown, so finding it is not enough.
      if (w && IsWindowVisible(w)) return 0;
      // Tested after the look, so even a tiny limit such as 0.001 s, which becomes 1 ms, looks at
      // least once.
      if (GetTickCount64() >= until) break;
      Sleep(50);
    }
    std::fprintf(stderr, "orvipanel: \"%s\" did not come up within %g s\n", title.c_str(), seconds);
    return 1;
  }
  const bool known = command == "command" || command == "post" || command == "text" || command == "page-text" || command == "select" ||
                     command == "open-list" || command == "close-list" || command == "exit";
  // Checked before the id, so a mistyped command is named as unknown rather than blamed for a
  // missing id.
  if (!known) return Usage(command.empty() ? "no command" : ("unknown command " + command).c_str());
  int id = 0;
  if (command != "exit" && !ParseId(argument.c_str(), &id))
    return Usage((command + " needs a control id from 1 to 65535").c_str());
  long index = 0;
  if (command == "select") {
    char* end = nullptr;
    index = std::strtol(second.c_str(), &end, 10);
    // Base 10 here, unlike the ids: "010" means entry 10.
    if (second.empty() || *end || index < 0 || index > 1000) return Usage("select needs an entry index from 0 to 1000");
  }
  HWND panel = Panel(title);
  if (!panel) {
    std::fprintf(stderr, "orvipanel: \"%s\" does not run\n", title.c_str());
    return 1;
  }
  if (command == "command") {
    // Sent, so that the command has been handled when this returns.
    DWORD_PTR result = 0;
    // Zero means a timeout or a failed send; the handler's own answer in result is not used.
    if (!SendMessageTimeoutA(panel, WM_COMMAND, static_cast<WPARAM>(id), 0, SMTO_ABORTIFHUNG, 10000, &result)) {
      std::fprintf(stderr, "orvipanel: the panel did not answer\n");
      return 1;
    }
    return 0;
  }
  // Success means the message was queued, not that the panel has handled it.
  if (command == "post") return PostMessageA(panel, WM_COMMAND, static_cast<WPARAM>(id), 0) ? 0 : 1;
  if (command == "select" || command == "open-list" || command == "close-list") {
    HWND list = ShownControl(panel, id);
    // Borrows PrintText's message and exit code for a missing control.
    if (!list) return PrintText(nullptr);
    DWORD_PTR result = 0;
    if (command != "select") {
      SendMessageTimeoutA(list, CB_SHOWDROPDOWN, command == "open-list", 0, SMTO_ABORTIFHUNG, 10000, &result);
      return 0;
    }
    // As a user's choice: the list changes, then its page hears of it.
    SendMessageTimeoutA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0, SMTO_ABORTIFHUNG, 10000, &result);
    // CB_SETCURSEL answers with the index it selected, or CB_ERR when there is no such entry:
    // index 3 in a list of three fails here.
    if (result != static_cast<DWORD_PTR>(index)) {
      std::fprintf(stderr, "orvipanel: the list has no entry %ld\n", index);
      return 1;
    }
    // CB_SETCURSEL does not notify the parent by itself, so without this message the page would
    // show the new entry but not act on it.
    SendMessageTimeoutA(GetParent(list), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list),
                        SMTO_ABORTIFHUNG, 10000, &result);
    return 0;
  }
  if (command == "text") return PrintText(GetDlgItem(panel, id));
  if (command == "page-text") return PrintText(ShownControl(panel, id));
  DWORD pid = 0;
  GetWindowThreadProcessId(panel, &pid);
  // Opened before the exit command is posted: afterwards the process could be gone and its id no
  // longer usable. Waiting on the process covers the whole shutdown, not just the closing of the
  // window.
  const orvi::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  PostMessageA(panel, WM_COMMAND, kExitCommand, 0);
  const bool ended = !process || WaitForSingleObject(process.get(), 20000) == WAIT_OBJECT_0;
  if (!ended) std::fprintf(stderr, "orvipanel: the panel did not end\n");
  return ended ? 0 : 1;
}
