// orvipanel: scripts the running control panel from the command line, as a
// user would with the mouse: wait for its window, press a button, read a
// label, end it. Used by the demo and the screenshot script.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/panel_title.h"
#include "platform/unique_handle.h"
#include "tools/command_line.h"

namespace {

constexpr int kExitUsage = 2;

constexpr WORD kExitCommand = 0x8050;

HWND Panel(const std::string& title) { return FindWindowA(nullptr, title.c_str()); }

// The page shown over a tab strip: a visible child dialog that has `id`.
HWND ShownControl(HWND panel, int id) {
  for (HWND child = GetWindow(panel, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (IsWindowVisible(child) && GetDlgItem(child, id)) return GetDlgItem(child, id);
  }
  return nullptr;
}

int PrintText(HWND control) {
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

int Wait(const std::string& title, double seconds) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    HWND w = Panel(title);
    if (w && IsWindowVisible(w)) return 0;
    if (GetTickCount64() >= until) break;
    Sleep(50);
  }
  std::fprintf(stderr, "orvipanel: \"%s\" did not come up within %g s\n", title.c_str(), seconds);
  return 1;
}

HWND RunningPanel(const std::string& title) {
  HWND panel = Panel(title);
  if (!panel) std::fprintf(stderr, "orvipanel: \"%s\" does not run\n", title.c_str());
  return panel;
}

// Sent, so that the command has been handled when this returns; posted for
// commands that open a dialog, which would hold the sender until it closes.
int Command(HWND panel, int id, bool wait) {
  if (!wait) return PostMessageA(panel, WM_COMMAND, static_cast<WPARAM>(id), 0) ? 0 : 1;
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(panel, WM_COMMAND, static_cast<WPARAM>(id), 0, SMTO_ABORTIFHUNG, 10000, &result)) {
    std::fprintf(stderr, "orvipanel: the panel did not answer\n");
    return 1;
  }
  return 0;
}

int ShowList(HWND panel, int id, bool open) {
  HWND list = ShownControl(panel, id);
  if (!list) return PrintText(nullptr);
  DWORD_PTR result = 0;
  SendMessageTimeoutA(list, CB_SHOWDROPDOWN, open, 0, SMTO_ABORTIFHUNG, 10000, &result);
  return 0;
}

// As a user's choice: the list changes, then its page hears of it.
int Select(HWND panel, int id, long index) {
  HWND list = ShownControl(panel, id);
  if (!list) return PrintText(nullptr);
  DWORD_PTR result = 0;
  SendMessageTimeoutA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0, SMTO_ABORTIFHUNG, 10000, &result);
  if (result != static_cast<DWORD_PTR>(index)) {
    std::fprintf(stderr, "orvipanel: the list has no entry %ld\n", index);
    return 1;
  }
  SendMessageTimeoutA(GetParent(list), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list),
                      SMTO_ABORTIFHUNG, 10000, &result);
  return 0;
}

int Exit(HWND panel) {
  DWORD pid = 0;
  GetWindowThreadProcessId(panel, &pid);
  const orvi::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  PostMessageA(panel, WM_COMMAND, kExitCommand, 0);
  const bool ended = !process || WaitForSingleObject(process.get(), 20000) == WAIT_OBJECT_0;
  if (!ended) std::fprintf(stderr, "orvipanel: the panel did not end\n");
  return ended ? 0 : 1;
}

struct Args {
  std::string product = "OrviQ72";
  std::string window;
  double seconds = 30;
  int id = 0;
  long index = 0;
  int result = 0;
  std::string Title() const { return window.empty() ? orvi::PanelWindowTitle(product) : window; }
};

// A command on the running panel's control ID; `run` gets the panel's window.
template <typename Run>
CLI::App* AddControlCommand(CLI::App& app, Args& a, const char* name, const char* help, Run run) {
  CLI::App* command = app.add_subcommand(name, help);
  command->add_option("ID", a.id, "the control or command id (decimal, or hex as 0x...)")
      ->required()
      ->check(orvi::cli::Within(1, 0xFFFF));
  command->callback([&a, run] {
    HWND panel = RunningPanel(a.Title());
    a.result = panel ? run(panel) : 1;
  });
  return command;
}

void AddCommands(CLI::App& app, Args& a) {
  app.add_option("--product", a.product, "the panel of product ID (default OrviQ72, the lab driver's)")
      ->type_name("ID");
  app.add_option("--window", a.window, "a dialog of the panel by its title instead of the main window")
      ->type_name("TITLE");
  CLI::App* wait = app.add_subcommand("wait", "wait until the panel's window is shown");
  wait->add_option("SECONDS", a.seconds, "how long at most (default 30)")
      ->check(orvi::cli::Within(0.0, 3600.0, orvi::cli::Lower::kAbove));
  wait->callback([&a] { a.result = Wait(a.Title(), a.seconds); });
  AddControlCommand(app, a, "command", "press the control or menu command ID", [&a](HWND p) {
    return Command(p, a.id, true);
  });
  AddControlCommand(app, a, "post", "the same without waiting (for commands that open a dialog)", [&a](HWND p) {
    return Command(p, a.id, false);
  });
  AddControlCommand(app, a, "text", "print the text of the main window's control ID", [&a](HWND p) {
    return PrintText(GetDlgItem(p, a.id));
  });
  AddControlCommand(app, a, "page-text", "print the text of control ID on the page shown", [&a](HWND p) {
    return PrintText(ShownControl(p, a.id));
  });
  AddControlCommand(app, a, "select", "choose entry INDEX of drop-down list ID on the page shown", [&a](HWND p) {
    return Select(p, a.id, a.index);
  })->add_option("INDEX", a.index, "the entry, from 0")->required()->check(orvi::cli::Within(0L, 1000L));
  AddControlCommand(app, a, "open-list", "open drop-down list ID on the page shown", [&a](HWND p) {
    return ShowList(p, a.id, true);
  });
  AddControlCommand(app, a, "close-list", "close drop-down list ID on the page shown", [&a](HWND p) {
    return ShowList(p, a.id, false);
  });
  app.add_subcommand("exit", "end the panel as its Exit command does, and wait for it")->callback([&a] {
    HWND panel = RunningPanel(a.Title());
    a.result = panel ? Exit(panel) : 1;
  });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Scripts the running control panel as a user would with the mouse.", "orvipanel"};
  orvi::cli::PrefixErrors(app, "orvipanel");
  app.footer("Exit codes: 0 done, 1 no panel runs or it did not answer in time, 2 usage error.");
  // --product and --window may also follow the command.
  app.fallthrough();
  Args args;
  AddCommands(app, args);
  if (const auto code = orvi::cli::Parse(app, argc, argv, kExitUsage)) return *code;
  return args.result;
}
