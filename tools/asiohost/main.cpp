// asiohost: uses an installed ASIO driver the way an ASIO host does: says what
// the driver answered, plays files, records and checks a loopback through it.
// The commands live in their modules; this file reads the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/asiohost/asio_driver.h"
#include "tools/asiohost/asio_names.h"
#include "tools/asiohost/driver_registry.h"
#include "tools/asiohost/driver_report.h"
#include "tools/asiohost/exit_codes.h"
#include "tools/asiohost/stream_commands.h"
#include "tools/command_line.h"

namespace {

using namespace orvi::host;

// Repeats in words the values of ExitCode; a change to the enum has to be made here too.
constexpr char kExitCodes[] =
    "Exit codes: 0 done, 1 usage error, 2 no such driver, 3 the driver cannot be created or\n"
    "initialized, 4 a requested operation or the streaming failed, 5 the file cannot be read or\n"
    "written or is malformed, 6 the driver cannot play the format (rate, channels, bit depth,\n"
    "buffer size)";

constexpr double kMaxRate = 100e6;  // well above DSD1024
// 4194304 frames.
constexpr long kMaxBufferFrames = 1 << 22;
constexpr double kMaxBufferMs = 10000;
constexpr double kMaxSeconds = 24 * 3600;

// Returns `code` unchanged, so a command can report and leave in one statement. Messages go to
// stderr, which keeps stdout for results.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "asiohost: %s\n", message.c_str());
  return code;
}

// Prints the message itself; on false the caller just returns kExitNoDriver.
bool ReadDrivers(std::vector<InstalledDriver>& drivers) {
  std::string error;
  if (ReadInstalledDrivers(drivers, error)) return true;
  Fail(kExitNoDriver, error);
  return false;
}

// Broken or unloadable drivers are described in the listing and do not change the exit code. It is
// kExitNoDriver when the registry cannot be read or holds no entry, and kExitOk otherwise.
int List() {
  std::vector<InstalledDriver> drivers;
  if (!ReadDrivers(drivers)) return kExitNoDriver;
  if (drivers.empty()) return Fail(kExitNoDriver, "no ASIO driver is installed");
  for (const InstalledDriver& d : drivers) {
    std::printf("%s\n", d.name.c_str());
    if (!d.description.empty()) std::printf("  description   %s\n", d.description.c_str());
    // The temporary strings behind c_str() live until the printf statement ends, so they must be
    // built inside the call.
    std::printf("  CLSID         %s\n", d.usable ? ClsidText(d.clsid).c_str() : ("broken: " + d.problem).c_str());
    std::printf("  DLL           %s\n", d.dllNote.empty() ? d.dllPath.c_str() : d.dllNote.c_str());
    // Without a parsed CLSID there is nothing to create, so the entry ends after its registry
    // values.
    if (!d.usable) continue;
    // Declared inside the loop so that one driver is released, and its apartment left, before the
    // next is opened.
    AsioDriver driver;
    std::string error;
    if (!driver.Open(d.name, d.clsid, error)) {
      std::printf("  not loaded    %s\n", error.c_str());
      continue;
    }
    DriverText name = ReadDriverName(*driver.get());
    std::printf("  driver name   \"%s\"%s\n", name.text.c_str(), name.terminated ? "" : " (not terminated; cut)");
    std::printf("  version       %ld\n", driver.get()->getDriverVersion());
  }
  return kExitOk;
}

// The driver the options name, loaded from its registration and initialised
// as a host does; an exit code when it cannot be.
int OpenChosen(const StreamOptions& o, AsioDriver& driver, std::string& name) {
  std::vector<InstalledDriver> drivers;
  if (!ReadDrivers(drivers)) return kExitNoDriver;
  std::string error;
  const InstalledDriver* d = ChooseDriver(drivers, o.driver, ORVI_PRODUCT, error);
  if (!d) return Fail(kExitNoDriver, error);
  // The name was found, so this counts as a driver that cannot be opened (3), not as a missing one
  // (2).
  if (!d->usable) return Fail(kExitCannotOpen, "driver " + d->name + " is installed but broken: " + d->problem);
  if (!driver.Open(d->name, d->clsid, error)) return Fail(kExitCannotOpen, error);
  // `d` points into the local list, which is gone after the return; the caller therefore gets a
  // copy of the name.
  name = d->name;
  return kExitOk;
}

// The driver object is local, so its destructor closes it on every way out, including the early
// returns.
int Info(const StreamOptions& o) {
  AsioDriver driver;
  std::string name;
  if (const int opened = OpenChosen(o, driver, name); opened != kExitOk) return opened;
  // Has to come before GatherReport: channels, latencies and buffer sizes may depend on the rate,
  // and the report should describe the requested one. Without --rate the driver keeps its current
  // rate.
  if (o.hasRate) {
    ASIOError e = driver.get()->setSampleRate(o.rate);
    if (e != ASE_OK)
      return Fail(kExitOperationFailed,
                  "driver " + name + ": setSampleRate(" + FormatRate(o.rate) + ") failed: " + ErrorName(e));
  }
  std::fputs(FormatReport(GatherReport(*driver.get())).c_str(), stdout);
  return kExitOk;
}

// A host's "driver settings" button: the driver shows its control panel.
int Panel(const StreamOptions& o) {
  AsioDriver driver;
  std::string name;
  if (const int opened = OpenChosen(o, driver, name); opened != kExitOk) return opened;
  const ASIOError e = driver.get()->controlPanel();
  // A driver that has no panel normally answers ASE_NotPresent, which ends here with exit code 4.
  if (e != ASE_OK) return Fail(kExitOperationFailed, "driver " + name + ": controlPanel failed: " + ErrorName(e));
  std::printf("controlPanel: %s\n", ErrorName(e).c_str());
  return kExitOk;
}

using orvi::cli::Lower;
using orvi::cli::Within;

// The option writes straight into `o`, so the structure has to exist until parsing is over. The
// commands share one StreamOptions, as a run is meant for one command.
void AddDriver(CLI::App* command, StreamOptions& o) {
  command
      ->add_option("--driver", o.driver,
                   "a driver as installed under HKLM\\Software\\ASIO (default: the only one installed, else "
                   ORVI_PRODUCT ")")
      ->type_name("NAME")
      ->check(orvi::cli::kNonEmpty);
}

void AddRate(CLI::App* command, StreamOptions& o, const char* help) {
  command
      ->add_option_function<double>(
          "--rate",
          [&o](double rate) {
            // Runs when --rate is given, and so records that it was; o.rate alone could not tell
            // Info whether a rate was asked for.
            o.rate = rate;
            o.hasRate = true;
          },
          help)
      ->type_name("HZ")
      ->check(Within(0.0, kMaxRate, Lower::kAbove));
}

// --buffer, --buffer-ms and --quiet: what every streaming command takes.
void AddStreaming(CLI::App* command, StreamOptions& o) {
  // Kept in a variable because --buffer-ms names it in excludes(): giving both is a usage error,
  // since they set the same size in different units.
  CLI::Option* frames =
      command
          ->add_option("--buffer", o.bufferFrames,
                       "buffer size in frames (DSD: samples, a multiple of 32); default: the driver's preferred size")
          ->type_name("FRAMES")
          ->check(Within(1L, kMaxBufferFrames));
  command->add_option("--buffer-ms", o.bufferMs, "buffer size in milliseconds at the stream's rate")
      ->type_name("MS")
      ->check(Within(0.0, kMaxBufferMs, Lower::kAbove))
      ->excludes(frames);
  command->add_flag("--quiet", o.quiet, "no progress line on stderr");
}

// Returns the option so that the caller can refine it: record adds required(), while loopback
// leaves it optional.
CLI::Option* AddSeconds(CLI::App* command, StreamOptions& o, const char* help) {
  return command->add_option("--seconds", o.seconds, help)
      ->type_name("S")
      ->check(Within(0.0, kMaxSeconds, Lower::kAbove));
}

// The commands; the one given runs as the command line is parsed, and leaves
// its exit code in `result`.
void AddCommands(CLI::App& app, StreamOptions& o, int& result) {
  // The callbacks outlive this function but capture just `app`, `o` and `result` by reference,
  // which belong to main and still exist while it parses. The local command pointers are not
  // captured.
  app.add_subcommand("list", "the installed ASIO drivers; name and version of each that loads")->callback([&result] {
    result = List();
  });

  CLI::App* info = app.add_subcommand("info", "everything the driver reports about itself");
  AddDriver(info, o);
  AddRate(info, o, "set this sample rate first, then report");
  info->callback([&] { result = Info(o); });

  CLI::App* panel = app.add_subcommand("panel", "asks the driver to show its control panel, as a host's settings button does");
  AddDriver(panel, o);
  panel->callback([&] { result = Panel(o); });

  // Has no --rate, because the file determines the rate.
  CLI::App* play = app.add_subcommand(
      "play", "plays a WAV (16/24/32-bit PCM, DoP as it is), DSF or DFF file (native DSD) on outputs 0..n-1 at the "
              "file's rate");
  play->add_option("FILE", o.file, "the file to play")->required();
  AddDriver(play, o);
  AddStreaming(play, o);
  play->callback([&] { result = Play(o); });

  CLI::App* record = app.add_subcommand("record", "records every input to a WAV of the driver's sample type");
  record->add_option("FILE", o.file, "the WAV file to write")->required();
  // A recording has no natural end of its own, unlike a file being played, so the length is
  // mandatory.
  AddSeconds(record, o, "how long to record")->required();
  AddDriver(record, o);
  AddRate(record, o, "the sample rate to record at");
  AddStreaming(record, o);
  record->callback([&] { result = Record(o); });

  CLI::App* loopback = app.add_subcommand(
      "loopback", "plays a test signal and checks that the inputs bring it back bit for bit; prints the offset in "
                  "frames");
  AddSeconds(loopback, o, "how long the test signal lasts (default 1)");
  AddDriver(loopback, o);
  AddRate(loopback, o, "the sample rate to stream at");
  AddStreaming(loopback, o);
  loopback->callback([&] { result = Loopback(o); });

  // App::help would show the help command's own help once it is chosen.
  app.add_subcommand("help", "prints this help")->callback([&app] {
    // Formats the top-level app, so the list of commands and the exit codes in the footer are
    // printed. `result` is not touched and stays kExitOk.
    std::fputs(app.get_formatter()->make_help(&app, "", CLI::AppFormatMode::Normal).c_str(), stdout);
  });
}

}  // namespace

// Sets up the parser, registers the commands and lets parsing run the chosen one. `options` and
// `result` are declared here because the callbacks refer to them during Parse.
int main(int argc, char** argv) {
  CLI::App app{"Uses an installed ASIO driver the way an ASIO host does.", "asiohost"};
  orvi::cli::PrefixErrors(app, "asiohost");
  app.footer(kExitCodes);
  StreamOptions options;
  // Hands the streaming commands the same fallback name that OpenChosen passes to ChooseDriver for
  // info and panel.
  options.defaultDriver = ORVI_PRODUCT;
  int result = kExitOk;
  AddCommands(app, options, result);
  // A code from Parse takes precedence and ends the program at once. Without one, `result` holds
  // what the command's callback stored, so it must not be read before this point.
  if (const auto code = orvi::cli::Parse(app, argc, argv, kExitUsage)) return *code;
  return result;
}
