/*
 * Builds the JSON texts for the panel, judges its answers and exchanges datagrams with it over
 * UDP. The builders collect an input object, leaving out settings that are not set, and pass it to
 * Request for serializing. RemoteClient ties one socket to one panel address; sending and waiting
 * are separate calls, so a caller can send once and await several replies, or none. Judging and
 * printing work on the plain bytes of a reply and need no client.
 */
#include "tools/remote/remote_client.h"

#include <cstdio>

#include <boost/json.hpp>

namespace json = boost::json;

namespace orvi::controller {

namespace {

std::string Request(std::string_view api, json::object input) {
  json::object request;
  request["api"] = api;
  // An empty input is left out altogether, so a plain "orvi" becomes {"api":"orvi"}.
  if (!input.empty()) request["input"] = std::move(input);
  return json::serialize(request);
}

// The panel reads these as unsigned decimal digits in a string.
void PutDigits(json::object& input, std::string_view name, const std::optional<uint32_t>& value) {
  if (value) input[name] = std::to_string(*value);
}

json::object FormatInput(const PlaybackSettings& settings) {
  json::object input;
  PutDigits(input, "rate", settings.rate);
  PutDigits(input, "bit", settings.bits);
  // Goes out as a JSON number, whereas a rate of 48000 goes out as the string "48000".
  if (settings.volume) input["volume"] = *settings.volume;
  return input;
}

}  // namespace

std::string PlainRequest(std::string_view api) { return Request(api, {}); }

std::string PlaybackRequest(const PlaybackSettings& settings) {
  return Request("set_playback_status", FormatInput(settings));
}

std::string RecordRequest(const RecordSettings& settings) {
  json::object input = FormatInput(settings);
  if (settings.resource) input["resource"] = *settings.resource;
  return Request("set_record_status", std::move(input));
}

std::string AsioRequest(const AsioSettings& settings) {
  json::object input;
  PutDigits(input, "buffer_size", settings.bufferMs);
  PutDigits(input, "bit", settings.bits);
  return Request("set_asio_status", std::move(input));
}

std::string MiscRequest(const std::vector<GpioSetting>& gpio) {
  json::object input;
  if (!gpio.empty()) {
    json::object lines;
    for (const GpioSetting& g : gpio) lines[std::to_string(g.line)] = g.value;  // a line named twice: the last value
    input["gpio"] = std::move(lines);
  }
  return Request("set_misc_status", std::move(input));
}

std::string Acknowledgement(bool ok) {
  json::object ack;
  ack["status"] = ok ? "ok" : "fail";
  return json::serialize(ack);
}

Judgement JudgeReply(std::string_view reply) {
  json::error_code ec;
  // With an error_code passed in, bad syntax is reported through `ec` instead of an exception.
  const json::value value = json::parse(reply, ec);
  if (ec) return {Verdict::kMalformed, "not JSON (" + ec.message() + ")"};
  if (!value.is_object()) return {Verdict::kMalformed, "not a JSON object"};
  const json::value* status = value.as_object().if_contains("status");
  if (!status || !status->is_string()) return {Verdict::kMalformed, "no \"status\" string"};
  if (status->as_string() == "ok") return {Verdict::kOk, {}};
  if (status->as_string() == "fail") return {Verdict::kFail, {}};
  return {Verdict::kMalformed, "\"status\" is neither \"ok\" nor \"fail\""};
}

std::string Printable(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and fill the escape with sign
    // digits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      // Room for the backslash, the x, two hex digits and the terminating zero.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    }
  }
  return text;
}

// Port 0 lets the system pick a free local port.
RemoteClient::RemoteClient(const Endpoint& panel) : m_panel(panel) { m_socket.Bind({0, 0}); }

void RemoteClient::Send(std::string_view payload) { m_socket.SendTo(m_panel, payload); }

std::optional<std::string> RemoteClient::AwaitReply(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (auto datagram = m_socket.Receive(deadline)) {
    // Datagrams from other addresses are dropped without extending the deadline. The sender's port
    // is not compared.
    if (datagram->from.address == m_panel.address) return std::move(datagram->bytes);
  }
  return std::nullopt;
}

}  // namespace orvi::controller
