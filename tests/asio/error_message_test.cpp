// What getErrorMessage tells a host after a call failed: the call's name and
// what was wrong, with the call's exact result code, in every state a host
// meets the driver in; and how long the text stays.
#include <windows.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "sim/lab_state.h"
#include "tests/asio/driver_fixture.h"

namespace {

using namespace orvi::test;

// Brings a driver into a chosen state, makes one call fail and compares the text getErrorMessage
// then gives. The first test is a table: for each case it takes a new product and a simulated
// device, then applies init, sample rate and buffers in that order before the failing call.
// CreateOutputs and these do-nothing callbacks keep the createBuffers calls short, and
// ErrorMessage fetches the text while checking that it fits. The other two tests cover how long a
// text lasts and how much of the host's buffer is written.
void NoSwitch(long, ASIOBool) {}
void NoRateChange(ASIOSampleRate) {}
long NoMessage(long, long, void*, double*) { return 0; }
ASIOTime* NoTimeInfo(ASIOTime* params, long, ASIOBool) { return params; }
// Lives as long as the program, so the pointer given to createBuffers cannot dangle while a driver
// still holds it. NoMessage answers 0, which in ASIO means that the host does not support the
// request.
ASIOCallbacks g_quietHost = {NoSwitch, NoRateChange, NoMessage, NoTimeInfo};

// ASIO gives getErrorMessage this many bytes.
constexpr size_t kMessageBytes = 124;

std::string ErrorMessage(CAsioSample& driver) {
  // The 16 bytes beyond the limit and the 'x' filling expose a text that runs too long: it then
  // measures 124 characters or more instead of ending inside the host's buffer.
  char text[kMessageBytes + 16];
  std::memset(text, 'x', sizeof text);
  driver.getErrorMessage(text);
  EXPECT_LT(std::strlen(text), kMessageBytes) << "terminated inside the host's 124 bytes";
  return text;
}

// Asks for output channels only, at most four of them because infos has four entries and the count
// is not checked. Channel numbers go through as given, so a caller can pass a missing channel or
// the same one twice. The buffer addresses the driver returns are dropped with the local array.
ASIOError CreateOutputs(CAsioSample& driver, std::initializer_list<long> channels, long size,
                        ASIOCallbacks* callbacks = &g_quietHost) {
  ASIOBufferInfo infos[4]{};
  long n = 0;
  for (long channel : channels) infos[n++] = ASIOBufferInfo{ASIOFalse, channel, {}};
  return driver.createBuffers(infos, n, size, callbacks);
}

class ErrorMessageTest : public DriverTest {};

TEST_F(ErrorMessageTest, EveryFailureNamesItsCallAndWhatWasWrong) {
  // kLoaded is a created driver whose init was never called, kInitialized one whose init
  // succeeded, and kPrepared one that also has two output buffers of 480 samples. For
  // kAfterFailedInit the device is pulled before init.
  enum From { kLoaded, kInitialized, kPrepared, kAfterFailedInit };
  // Captured by reference in the lambdas below, so it must outlive the table. The 7 comes back in
  // the expected text of the last case.
  ASIOIoFormat unknownFormat{};
  unknownFormat.FormatType = 7;
  const struct {
    const char* label;
    From from;
    // Returning long lets one table hold calls that give an ASIOError and init, which gives an
    // ASIOBool.
    std::function<long(CAsioSample&)> call;
    long result;
    const char* text;  // exact, or the start of it when `prefix`
    // The members from here on have defaults, so most cases leave them out. They are filled by
    // position: a case that needs a rate or the prefix flag has to spell out the profile before
    // it, as the failing init does with "{}", 0, true.
    const char* profile = "{}";
    // Needed where the state alone does not cause the failure. At 2822400 a buffer of 28224 is 882
    // times 32, while the 28240 asked for is 882.5 times 32 and is refused.
    double rate = 0;  // set before the call when not 0
    bool prefix = false;
  } cases[] = {
      {"getChannels before init", kLoaded, [](CAsioSample& d) { return d.getChannels(nullptr, nullptr); },
       ASE_NotPresent, "getChannels: no device open (init has not succeeded)"},
      {"start before init", kLoaded, [](CAsioSample& d) { return d.start(); }, ASE_NotPresent,
       "start: no device open (init has not succeeded)"},
      {"createBuffers before init", kLoaded, [](CAsioSample& d) { return CreateOutputs(d, {0, 1}, 480); },
       ASE_NotPresent, "createBuffers: no device open (init has not succeeded)"},
      {"the I/O format before init", kLoaded,
       [&](CAsioSample& d) { return d.future(kAsioGetIoFormat, &unknownFormat); }, ASE_NotPresent,
       "future: no device open (init has not succeeded)"},
      {"init without the device", kAfterFailedInit, [](CAsioSample& d) { return d.init(nullptr); }, ASIOFalse,
       "init: cannot open the device (0x", "{}", 0, true},
      {"getSampleRate after a failed init", kAfterFailedInit,
       [](CAsioSample& d) {
         ASIOSampleRate rate = 0;
         return d.getSampleRate(&rate);
       },
       ASE_NotPresent, "getSampleRate: no device open (init has not succeeded)"},
      {"disposeBuffers after a failed init", kAfterFailedInit, [](CAsioSample& d) { return d.disposeBuffers(); },
       ASE_NotPresent, "disposeBuffers: no device open (init has not succeeded)"},
      {"a rate the device lacks", kInitialized, [](CAsioSample& d) { return d.setSampleRate(12345); },
       ASE_NotPresent, "setSampleRate: 12345 Hz is not supported"},
      {"a rate below the table", kInitialized, [](CAsioSample& d) { return d.canSampleRate(22050); },
       ASE_NotPresent, "canSampleRate: 22050 Hz is not supported"},
      {"DSD without 32-bit samples", kInitialized, [](CAsioSample& d) { return d.canSampleRate(2822400); },
       ASE_NoClock, "canSampleRate: DSD at 2822400 Hz needs 32-bit samples and the driver's status block",
       kBits16And24},
      {"no count of clock sources", kInitialized, [](CAsioSample& d) { return d.getClockSources(nullptr, nullptr); },
       ASE_InvalidParameter, "getClockSources: numSources is null"},
      {"no room for clock sources", kInitialized,
       [](CAsioSample& d) {
         // A valid count gets the call past the check for a null numSources, so the text must name
         // clocks instead.
         long count = 1;
         return d.getClockSources(nullptr, &count);
       },
       ASE_InvalidParameter, "getClockSources: clocks is null"},
      {"a clock source that is not there", kInitialized, [](CAsioSample& d) { return d.setClockSource(5); },
       ASE_NotPresent, "setClockSource: there is no clock source 5"},
      {"channel info without a struct", kInitialized, [](CAsioSample& d) { return d.getChannelInfo(nullptr); },
       ASE_InvalidParameter, "getChannelInfo: info is null"},
      {"an output channel past the last", kInitialized,
       [](CAsioSample& d) {
         ASIOChannelInfo info{};
         // The struct is zeroed, so isInput is ASIOFalse and the text must speak of an output
         // channel.
         info.channel = 7;
         return d.getChannelInfo(&info);
       },
       ASE_InvalidParameter, "getChannelInfo: there is no output channel 7"},
      {"a negative input channel", kInitialized,
       [](CAsioSample& d) {
         // Tests the lower bound, and with isInput set below also that the text says input instead
         // of output.
         ASIOChannelInfo info{};
         info.channel = -1;
         info.isInput = ASIOTrue;
         return d.getChannelInfo(&info);
       },
       ASE_InvalidParameter, "getChannelInfo: there is no input channel -1"},
      {"buffers without callbacks", kInitialized,
       [](CAsioSample& d) { return CreateOutputs(d, {0, 1}, 480, nullptr); }, ASE_InvalidParameter,
       "createBuffers: callbacks is null"},
      {"a negative channel count", kInitialized,
       [](CAsioSample& d) { return d.createBuffers(nullptr, -1, 480, &g_quietHost); }, ASE_InvalidParameter,
       "createBuffers: numChannels -1 is negative"},
      {"channels without buffer infos", kInitialized,
       [](CAsioSample& d) { return d.createBuffers(nullptr, 2, 480, &g_quietHost); }, ASE_InvalidParameter,
       "createBuffers: bufferInfos is null"},
      {"an empty buffer", kInitialized, [](CAsioSample& d) { return CreateOutputs(d, {0, 1}, 0); },
       ASE_InvalidParameter, "createBuffers: buffer size 0 is outside 64 to 19200"},
      {"an output channel the device lacks", kInitialized, [](CAsioSample& d) { return CreateOutputs(d, {0, 2}, 480); },
       ASE_InvalidParameter, "createBuffers: there is no output channel 2"},
      {"one channel twice", kInitialized, [](CAsioSample& d) { return CreateOutputs(d, {1, 1}, 480); },
       ASE_InvalidParameter, "createBuffers: output channel 1 is asked for twice"},
      {"DSD buffers that end inside a container", kInitialized,
       [](CAsioSample& d) { return CreateOutputs(d, {0, 1}, 28224 + 16); }, ASE_InvalidParameter,
       "createBuffers: buffer size 28240 is no multiple of 32 at a DSD rate", "{}", 2822400},
      {"buffers twice", kPrepared, [](CAsioSample& d) { return CreateOutputs(d, {0, 1}, 480); }, ASE_InvalidMode,
       "createBuffers: buffers exist already"},
      {"input monitoring", kInitialized, [](CAsioSample& d) { return d.future(kAsioSetInputMonitor, nullptr); },
       ASE_NotPresent, "future: selector 3 is not supported"},
      {"an unknown selector", kInitialized, [](CAsioSample& d) { return d.future(12345, nullptr); },
       ASE_InvalidParameter, "future: unknown selector 12345"},
      {"an I/O format without its struct", kInitialized,
       [](CAsioSample& d) { return d.future(kAsioSetIoFormat, nullptr); }, ASE_InvalidParameter,
       "future: the I/O format is null"},
      {"an unknown I/O format", kInitialized,
       [&](CAsioSample& d) { return d.future(kAsioSetIoFormat, &unknownFormat); }, ASE_NotPresent,
       "future: I/O format 7 is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture's own set-up runs once for the whole test, so each case has to take its new
    // product and device here.
    NewProduct();
    Plug(c.profile);
    Driver d = Create();
    ASSERT_TRUE(d);
    if (c.from == kAfterFailedInit) {
      // The device is pulled only now because a driver cannot be created without one. That is also
      // why the cases that never call init plug it in.
      orvi::sim::Lab::Unplug();
      ASSERT_EQ(d->init(nullptr), ASIOFalse);
    } else if (c.from != kLoaded) {
      // Reached for kPrepared as well, since buffers can only be created once init has succeeded.
      ASSERT_EQ(d->init(nullptr), ASIOTrue);
    }
    // Comes before the buffers are created and goes through the driver itself, so the case starts
    // from a rate the driver has accepted.
    if (c.rate != 0) {
      ASSERT_EQ(d->setSampleRate(c.rate), ASE_OK);
    }
    if (c.from == kPrepared) {
      ASSERT_EQ(CreateOutputs(*d.get(), {0, 1}, 480), ASE_OK);
    }
    // An EXPECT, so one wrong result does not keep the remaining cases from running. The text is
    // fetched right after this call, before another failure could replace it.
    EXPECT_EQ(c.call(*d.get()), c.result);
    const std::string text = ErrorMessage(*d.get());
    // The failing init ends its text with a result code in hexadecimal. Only the part up to "(0x"
    // is compared, which leaves the code itself open.
    if (c.prefix) {
      EXPECT_EQ(text.substr(0, std::strlen(c.text)), c.text) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    // The driver goes first, so it is no longer using the simulated device when the lab is reset
    // for the next case.
    d.reset();
    orvi::sim::Lab::Reset();
  }
}

// The text stays until the next failure: a host that asks after a later call
// that succeeded still learns what went wrong. Nothing to tell before the
// first failure.
TEST_F(ErrorMessageTest, TheTextStaysUntilTheNextFailure) {
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  // ErrorMessage fills its buffer with 'x' beforehand, so an empty result shows that the driver
  // wrote a terminator and did not just leave the buffer alone.
  EXPECT_EQ(ErrorMessage(*d.get()), "") << "no failure yet";

  EXPECT_EQ(d->setSampleRate(12345), ASE_NotPresent);
  // This call and getChannels below both succeed after the failure. If either cleared the text,
  // the comparison that follows would see an empty string.
  EXPECT_EQ(d->setSampleRate(48000), ASE_OK);
  long inputs = 0, outputs = 0;
  EXPECT_EQ(d->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(ErrorMessage(*d.get()), "setSampleRate: 12345 Hz is not supported");

  // A second failure replaces the text completely; nothing of the sample rate message may remain.
  EXPECT_EQ(d->setClockSource(9), ASE_NotPresent);
  EXPECT_EQ(ErrorMessage(*d.get()), "setClockSource: there is no clock source 9");
}

// The host's buffer ends at 124 bytes: nothing is written past the
// terminator, and a null pointer is ignored.
TEST_F(ErrorMessageTest, TheHostsBufferIsNeverOverrun) {
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->future(-123456789, nullptr), ASE_InvalidParameter);
  // Twice the size ASIO grants, so that writes beyond byte 124 land in memory the test owns and
  // can inspect.
  char text[kMessageBytes * 2];
  std::memset(text, 'x', sizeof text);
  d->getErrorMessage(text);
  const size_t length = std::strlen(text);
  EXPECT_EQ(std::string(text), "future: unknown selector -123456789");
  // The text has 35 characters and its terminator is byte 35, so bytes 36 to 247 must still be
  // 'x'. That also rules out padding the rest of the host's 124 bytes with zeros. The ASSERT stops
  // at the first changed byte.
  for (size_t i = length + 1; i < sizeof text; ++i) ASSERT_EQ(text[i], 'x') << "byte " << i;
  // Has no result to compare: the test passes if the call returns without touching the null
  // pointer.
  d->getErrorMessage(nullptr);
}

}  // namespace
