// Makes test material and checks a device's recording of it:
//   orvimaterial make FILE.wav RATE BITS SECONDS    stereo PCM
//   orvimaterial make FILE.dsf DSDRATE SECONDS      stereo DSD
//   orvimaterial verify RECORDING SOURCE            silence, then all of the source, bit for bit
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "media/dsf.h"
#include "media/file_bytes.h"
#include "media/wav.h"
#include "tools/command_line.h"
#include "tools/material/material.h"

namespace {

constexpr int kExitUsage = 1;
// 2 GiB, applied by Verify to each file separately; both are in memory at once.
constexpr uint64_t kMaxFileBytes = 1ull << 31;

// Only `s` is lowered, so `tail` must be given in lower case: "TAKE.WAV" matches ".wav". The
// length test keeps the index from wrapping below 0, and the cast to unsigned char is needed
// because tolower is undefined for negative values.
bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  if (s.size() < t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != t[i]) return false;
  }
  return true;
}

// Replaces a file that already exists. If the open fails, the write is not tried.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return out && out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What `make` was given: RATE, then BITS and SECONDS for a WAV file, SECONDS
// alone for a DSF file.
struct MakeArgs {
  std::string path;
  uint32_t rate = 0;
  // For WAV, rest[0] is BITS and rest[1] SECONDS; for DSF, rest[0] is SECONDS. SECONDS is last in
  // both, so Make takes it with back().
  std::vector<double> rest;
  // Whatever is not .wav is handled as DSF, which holds because kMaterialFile lets only these two
  // endings through.
  bool IsWav() const { return EndsWith(path, ".wav"); }
};

// As CLI11 expects of a validator, an empty string means accepted and other text is the error
// shown.
const CLI::Validator kMaterialFile(
    [](std::string& path) {
      return EndsWith(path, ".wav") || EndsWith(path, ".dsf") ? std::string() : "must end in .wav or .dsf: " + path;
    },
    "FILE.wav|FILE.dsf");

// A WAV file takes BITS and SECONDS, a DSF file SECONDS alone; BITS is whole.
void CheckMakeArgs(const MakeArgs& m) {
  // The option itself takes one or two values, since the right number depends on the extension of
  // another argument. The exceptions thrown here are CLI11 parse errors, which Parse turns into
  // the usage exit code.
  const size_t wanted = m.IsWav() ? 2 : 1;
  if (m.rest.size() != wanted) {
    throw CLI::ArgumentMismatch(m.IsWav() ? "a WAV file needs RATE BITS SECONDS" : "a DSF file needs DSDRATE SECONDS");
  }
  // A fraction does not survive the cast: 24.5 becomes 24 and no longer compares equal. A whole
  // number such as 20 passes and is left to the format check in MakePcm.
  if (m.IsWav() && m.rest[0] != static_cast<double>(static_cast<uint16_t>(m.rest[0]))) {
    throw CLI::ValidationError("BITS", "must be 16, 24 or 32, not " + std::to_string(m.rest[0]));
  }
}

// Needs CheckMakeArgs to have passed, because it reads rest.back() and rest[0] without looking at
// the count.
int Make(const MakeArgs& m) {
  // A starting value only; both branches below replace it or return.
  orvi::media::Result<std::vector<uint8_t>> file = orvi::media::Result<std::vector<uint8_t>>::Fail("no file");
  const double seconds = m.rest.back();
  // Cuts off a partial frame. For DSD this counts one-bit samples per channel: 0.5 s at 2822400 Hz
  // is 1411200.
  const auto frames = static_cast<uint64_t>(m.rate * seconds);
  if (m.IsWav()) {
    const auto bits = static_cast<uint16_t>(m.rest[0]);
    // The same number serves as container and valid bits, so the samples have no padding.
    const auto audio = orvi::material::MakePcm(orvi::media::PcmFormat{2, m.rate, bits, bits}, frames);
    if (!audio) {
      std::fprintf(stderr, "orvimaterial: %s\n", audio.error().c_str());
      return 1;
    }
    file = orvi::media::BuildWav(audio.value());
  } else {
    const auto audio = orvi::material::MakeDsd(2, m.rate, frames);
    if (!audio) {
      std::fprintf(stderr, "orvimaterial: %s\n", audio.error().c_str());
      return 1;
    }
    file = orvi::media::BuildDsf(audio.value());
  }
  if (!file) {
    std::fprintf(stderr, "orvimaterial: %s\n", file.error().c_str());
    return 1;
  }
  // Ends with 2 for a file that cannot be written, while material that cannot be made ends with 1.
  if (!WriteFile(m.path, file.value())) {
    std::fprintf(stderr, "orvimaterial: cannot write %s\n", m.path.c_str());
    return 2;
  }
  std::printf("%s: %.3f s, %zu bytes\n", m.path.c_str(), seconds, file->size());
  return 0;
}
int Verify(const char* recordingPath, const char* sourcePath) {
  const auto recording = orvi::media::ReadFileBytes(recordingPath, kMaxFileBytes);
  const auto source = orvi::media::ReadFileBytes(sourcePath, kMaxFileBytes);
  // Both reads are done by now; if both failed, only the recording is reported.
  for (auto [path, bytes] : {std::pair{recordingPath, &recording}, std::pair{sourcePath, &source}}) {
    if (!*bytes) {
      std::fprintf(stderr, "orvimaterial: %s: %s\n", path, bytes->error().c_str());
      return 2;
    }
  }
  const orvi::material::Verdict v = orvi::material::VerifyRecording(recording.value(), source.value());
  std::printf("%s: %s\n", v.exact ? "verified" : "NOT verified", v.message.c_str());
  // 3 also covers files that were read but that VerifyRecording could not parse or compare, not
  // just differing audio.
  return v.exact ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Makes test material and checks a device's recording of it.", "orvimaterial"};
  orvi::cli::PrefixErrors(app, "orvimaterial");
  app.footer(
      "Exit codes: 0 done (verify: bit for bit), 1 usage error, 2 a file cannot be read or written, 3 verify found "
      "a difference.");
  // The callbacks run inside Parse and leave their exit code here. They capture by reference, so
  // this and the argument variables must outlive that call.
  int result = 0;

  MakeArgs m;
  CLI::App* make = app.add_subcommand(
      "make", "writes stereo material: make FILE.wav RATE BITS SECONDS (PCM) or make FILE.dsf DSDRATE SECONDS (DSD)");
  make->add_option("FILE", m.path, "the file to write; its extension picks the format")
      ->required()
      ->check(kMaterialFile);
  make->add_option("RATE", m.rate, "sample rate in Hz (DSD: 2822400 and its multiples)")
      ->required()
      ->check(orvi::cli::Within(1u, 999999999u));
  // The lower bound is exclusive, so neither BITS nor SECONDS can be 0.
  make->add_option("VALUES", m.rest, "WAV: BITS SECONDS (bits per sample: 16, 24 or 32); DSF: SECONDS")
      ->required()
      ->expected(1, 2)
      ->check(orvi::cli::Within(0.0, 1e9, orvi::cli::Lower::kAbove));
  make->callback([&] {
    // Must come before Make, which relies on the number of values being right.
    CheckMakeArgs(m);
    result = Make(m);
  });

  std::string recording, source;
  CLI::App* verify = app.add_subcommand("verify", "checks a recording: silence, then all of the source, bit for bit");
  verify->add_option("RECORDING", recording, "what the device recorded")->required();
  verify->add_option("SOURCE", source, "what was played")->required();
  verify->callback([&] { result = Verify(recording.c_str(), source.c_str()); });

  // A code here means a wrong command line or --help; otherwise the chosen callback has run and
  // `result` holds its outcome.
  if (const auto code = orvi::cli::Parse(app, argc, argv, kExitUsage)) return *code;
  return result;
}
