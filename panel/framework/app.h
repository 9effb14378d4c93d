#pragma once
// The program object: initialises what every dialog program needs and runs
// the derived class's InitInstance, whose return value says whether a message
// loop should follow (a dialog program returns false: its modal dialog was
// the program's whole run).
namespace orvi::ui {

class CApp {
 public:
  CApp() = default;
  CApp(const CApp&) = delete;
  CApp& operator=(const CApp&) = delete;
  virtual ~CApp() = default;

  // The program's exit code.
  int Run();

 protected:
  virtual bool InitInstance() = 0;
};

}  // namespace orvi::ui
