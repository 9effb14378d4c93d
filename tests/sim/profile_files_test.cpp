// The profiles shipped in sim/profiles parse and plug.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sim/lab_state.h"
#include "sim/profile.h"

namespace orvi {
namespace {

TEST(ProfileFiles, EveryShippedProfileParsesAndPlugs) {
  const std::string dir = std::string(ORVI_SOURCE_DIR) + "\\sim\\profiles\\";
  // The list is kept by hand: a profile added to sim/profiles is tested only once it is named
  // here.
  const char* const files[] = {"bits-16-24.json",  "four-channel.json",         "full-speed.json",
                               "odd-pins.json",    "playback-only.json",        "render-alias-removed.json",
                               "endpoints-playback-only.json", "endpoints-recording-only.json",
                               "endpoints-nine-playback.json", "endpoints-lower-case.json",
                               "endpoints-wrong-flow.json",    "endpoints-no-mux.json"};
  for (const char* file : files) {
    std::ifstream in(dir + file, std::ios::binary);
    ASSERT_TRUE(in) << dir + file;
    std::stringstream text;
    text << in.rdbuf();
    sim::Profile profile;
    std::string error;
    // Parsing alone comes first, so that a failure tells a bad profile from a failed plug. Both
    // checks let the loop go on to the next file.
    EXPECT_TRUE(sim::ParseProfile(text.str(), profile, error)) << file << ": " << error;
    EXPECT_TRUE(sim::Lab::Plug(text.str(), error)) << file << ": " << error;
  }
  // Each plug followed the last without an unplug between; this clears the final one from the lab.
  sim::Lab::Reset();
}

}  // namespace

}  // namespace orvi
