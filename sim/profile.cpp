#include "sim/profile.h"

#include <boost/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "ks/ks_platform.h"

namespace orvi::sim {
namespace {

namespace json = boost::json;

// One row of the table GuidField searches before it tries the text as a braced GUID. The match is
// exact, so names are case-sensitive.
struct NamedGuid {
  const char* name;
  GUID guid;
};

// Names a profile may use instead of a GUID's text.
const NamedGuid kGuidNames[] = {
    {"wildcard", GUID_NULL},
    {"audio", KSDATAFORMAT_TYPE_AUDIO},
    {"music", KSDATAFORMAT_TYPE_MUSIC},
    {"pcm", KSDATAFORMAT_SUBTYPE_PCM},
    {"ieee-float", KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
    {"midi", KSDATAFORMAT_SUBTYPE_MIDI},
    {"waveformatex", KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
    {"dsound", KSDATAFORMAT_SPECIFIER_DSOUND},
    {"standard-interfaces", KSINTERFACESETID_Standard},
    {"standard-mediums", KSMEDIUMSETID_Standard},
    {"speaker", KSNODETYPE_SPEAKER},
    {"line-connector", KSNODETYPE_LINE_CONNECTOR},
    {"spdif", KSNODETYPE_SPDIF_INTERFACE},
    {"dac", KSNODETYPE_DAC},
    {"adc", KSNODETYPE_ADC},
    {"volume", KSNODETYPE_VOLUME},
    {"mute", KSNODETYPE_MUTE},
    {"mux", KSNODETYPE_MUX},
    {"sum", KSNODETYPE_SUM},
};

// Names accepted in a pin's "failing_properties" list. A name that is not a key here is an error,
// not a property that silently keeps working.
const std::map<std::string, ULONG> kPinProperties = {
    {"communication", KSPROPERTY_PIN_COMMUNICATION}, {"interfaces", KSPROPERTY_PIN_INTERFACES},
    {"mediums", KSPROPERTY_PIN_MEDIUMS},             {"dataranges", KSPROPERTY_PIN_DATARANGES},
    {"dataflow", KSPROPERTY_PIN_DATAFLOW},           {"cinstances", KSPROPERTY_PIN_CINSTANCES},
    {"globalcinstances", KSPROPERTY_PIN_GLOBALCINSTANCES}, {"category", KSPROPERTY_PIN_CATEGORY},
    {"name", KSPROPERTY_PIN_NAME},
};

// Parsing fails by throwing this; ParseProfile turns it into the error text.
struct FieldError {
  // Full path of the offending value, such as "filter.pins[2].ranges[0].bits[1]"; each parsing
  // level appends its own piece before it calls the next.
  std::string field;
  std::string what;
};

// Being [[noreturn]], this lets the readers below check first and then go on as if the check held,
// with no error value to pass back through the nested calls.
[[noreturn]] void Fail(const std::string& field, const std::string& what) { throw FieldError{field, what}; }

// Accepts only the 38-character form with braces and dashes, and leaves `guid` untouched when it
// returns false.
bool ParseGuidText(const std::string& text, GUID& guid) {
  unsigned long d1 = 0;
  unsigned d2 = 0, d3 = 0, b[8] = {};
  int used = 0;
  // %n is not counted among the 11 conversions and is stored only once the closing brace has
  // matched. Without the brace sscanf still returns 11, but `used` stays 0, so the last test is
  // the one that refuses the text.
  if (text.size() != 38 ||
      std::sscanf(text.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                  &b[3], &b[4], &b[5], &b[6], &b[7], &used) != 11 ||
      used != 38)
    return false;
  guid.Data1 = d1;
  guid.Data2 = static_cast<unsigned short>(d2);
  guid.Data3 = static_cast<unsigned short>(d3);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(b[i]);
  return true;
}

// Tries the short names first, then the GUID text. Text that is neither is reported with the value
// quoted, so a misspelt name shows up in the message.
GUID GuidField(const json::value& v, const std::string& field) {
  if (!v.is_string()) Fail(field, "expected a GUID name or \"{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\"");
  std::string text(v.as_string());
  for (const NamedGuid& n : kGuidNames) {
    if (text == n.name) return n.guid;
  }
  GUID guid;
  if (!ParseGuidText(text, guid)) Fail(field, "unknown GUID name or malformed GUID \"" + text + "\"");
  return guid;
}

// A non-negative integer up to `max`; strings such as "0x3F57" are read as hex.
uint64_t NumberField(const json::value& v, const std::string& field, uint64_t max) {
  // The JSON parser stores an integer as int64 when it fits and as uint64 only above that, so both
  // kinds are handled. A number written with a fraction or exponent, such as 2.0, is a double and
  // ends in the last branch as an error.
  uint64_t n = 0;
  if (v.is_int64() && v.as_int64() >= 0) {
    n = static_cast<uint64_t>(v.as_int64());
  } else if (v.is_uint64()) {
    n = v.as_uint64();
  } else if (v.is_string()) {
    std::string text(v.as_string());
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16, "10" is 10 and "010" is octal 8. Text
    // too large for 64 bits comes back as the largest value, which the range check below then
    // refuses.
    n = std::strtoull(text.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the result round, so "-1" has to be refused by its
    // first character. Requiring `end` at the terminator refuses trailing text such as "12ab".
    if (text.empty() || *end != '\0' || text[0] == '-') Fail(field, "expected a number, got \"" + text + "\"");
  } else {
    Fail(field, "expected a non-negative number");
  }
  if (n > max) Fail(field, "out of range (at most " + std::to_string(max) + ")");
  return n;
}

// The limit passed on is the largest ULONG, so the cast cannot drop bits.
ULONG UlongField(const json::value& v, const std::string& field) {
  return static_cast<ULONG>(NumberField(v, field, 0xFFFFFFFF));
}

std::string StringField(const json::value& v, const std::string& field) {
  if (!v.is_string()) Fail(field, "expected a string");
  return std::string(v.as_string());
}

bool BoolField(const json::value& v, const std::string& field) {
  if (!v.is_bool()) Fail(field, "expected true or false");
  return v.as_bool();
}

// Returns a reference into the parsed JSON tree, not a copy. The tree is a local of ParseProfile
// and outlives the whole parse; a caller that kept the reference longer would be left with a
// dangling one.
const json::object& ObjectField(const json::value& v, const std::string& field) {
  if (!v.is_object()) Fail(field, "expected an object");
  return v.as_object();
}

const json::array& ArrayField(const json::value& v, const std::string& field) {
  if (!v.is_array()) Fail(field, "expected an array");
  return v.as_array();
}

// Members outside `known` are mistakes (a misspelt field would silently keep
// its default otherwise).
void CheckMembers(const json::object& o, const std::string& field, std::initializer_list<const char*> known) {
  // Compares each member with the whole list, so a member newly read by a caller must also be
  // added to that caller's list or it is refused here. At the top level `field` is empty, and the
  // name is reported without a leading dot.
  for (const auto& member : o) {
    bool ok = false;
    for (const char* k : known) ok = ok || member.key() == k;
    if (!ok) Fail(field.empty() ? std::string(member.key()) : field + "." + std::string(member.key()), "unknown field");
  }
}

// Both ends are inclusive and may be equal, so [24, 24] allows just 24. The outputs are written
// before the order check; that does no harm, as a failure discards the profile being built.
void RangePair(const json::value& v, const std::string& field, ULONG& lo, ULONG& hi) {
  const json::array& a = ArrayField(v, field);
  if (a.size() != 2) Fail(field, "expected [minimum, maximum]");
  lo = UlongField(a[0], field + "[0]");
  hi = UlongField(a[1], field + "[1]");
  if (lo > hi) Fail(field, "minimum above maximum");
}

// A string gives its index in `names`, so callers must list the names in the numeric order of the
// values they stand for. A number is returned as it is, even past the end of the list, so a caller
// that needs a bounded value has to check or mask it.
ULONG EnumField(const json::value& v, const std::string& field, std::initializer_list<const char*> names) {
  if (v.is_string()) {
    ULONG i = 0;
    for (const char* n : names) {
      if (v.as_string() == n) return i;
      ++i;
    }
    std::string list;
    for (const char* n : names) list += std::string(list.empty() ? "" : ", ") + n;
    Fail(field, "expected one of " + list + " or a number");
  }
  return UlongField(v, field);  // odd values are allowed on purpose
}

// The mask keeps an arbitrary number within the four named states: 6 becomes 2, which is
// "removed".
AliasState AliasField(const json::value& v, const std::string& field) {
  return static_cast<AliasState>(EnumField(v, field, {"enabled", "disabled", "removed", "absent"}) & 3);
}

// Reads a list of interface or medium identifiers in the order given. Only "set" is required; "id"
// and "flags" keep the defaults of IdentifierProfile.
std::vector<IdentifierProfile> Identifiers(const json::value& v, const std::string& field) {
  std::vector<IdentifierProfile> list;
  const json::array& a = ArrayField(v, field);
  for (size_t i = 0; i < a.size(); ++i) {
    std::string f = field + "[" + std::to_string(i) + "]";
    const json::object& o = ObjectField(a[i], f);
    CheckMembers(o, f, {"set", "id", "flags"});
    IdentifierProfile id;
    if (!o.contains("set")) Fail(f + ".set", "missing");
    id.set = GuidField(o.at("set"), f + ".set");
    if (o.contains("id")) id.id = UlongField(o.at("id"), f + ".id");
    if (o.contains("flags")) id.flags = UlongField(o.at("flags"), f + ".flags");
    list.push_back(id);
  }
  return list;
}

// A range that names no GUIDs describes PCM audio with a WAVEFORMATEX specifier, so an ordinary
// range needs only its numbers. Numbers left out keep the defaults of RangeProfile.
RangeProfile Range(const json::value& v, const std::string& field) {
  const json::object& o = ObjectField(v, field);
  CheckMembers(o, field, {"major", "sub", "specifier", "channels", "bits", "rates", "reported_size"});
  RangeProfile r;
  r.major = KSDATAFORMAT_TYPE_AUDIO;
  r.sub = KSDATAFORMAT_SUBTYPE_PCM;
  r.specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  if (o.contains("major")) r.major = GuidField(o.at("major"), field + ".major");
  if (o.contains("sub")) r.sub = GuidField(o.at("sub"), field + ".sub");
  if (o.contains("specifier")) r.specifier = GuidField(o.at("specifier"), field + ".specifier");
  if (o.contains("channels")) r.channels = UlongField(o.at("channels"), field + ".channels");
  if (o.contains("bits")) RangePair(o.at("bits"), field + ".bits", r.minBits, r.maxBits);
  if (o.contains("rates")) RangePair(o.at("rates"), field + ".rates", r.minRate, r.maxRate);
  if (o.contains("reported_size")) r.reportedSize = UlongField(o.at("reported_size"), field + ".reported_size");
  return r;
}

// Starts from a fresh PinProfile, not from the built-in pin at the same position, so whatever a
// listed pin omits takes the defaults set here or in the struct. A given "interfaces" or "mediums"
// list replaces its default entirely, and an empty array leaves the pin with none.
PinProfile Pin(const json::value& v, const std::string& field) {
  const json::object& o = ObjectField(v, field);
  CheckMembers(o, field,
               {"name", "communication", "dataflow", "category", "interfaces", "mediums", "ranges", "instances",
                "failing_properties"});
  PinProfile p;
  p.category = KSNODETYPE_SPEAKER;
  p.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
  p.mediums = {{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0}};
  if (o.contains("name")) p.name = StringField(o.at("name"), field + ".name");
  // The names follow the KSPIN_COMMUNICATION values from 0 (none) to 3 (both). Other values, such
  // as 4 for a bridge, can be given as a number.
  if (o.contains("communication"))
    p.communication = EnumField(o.at("communication"), field + ".communication", {"none", "sink", "source", "both"});
  // The first name is a placeholder for index 0, which puts "in" at 1 and "out" at 2.
  if (o.contains("dataflow")) {
    // KSPIN_DATAFLOW: 1 in, 2 out.
    ULONG flow = EnumField(o.at("dataflow"), field + ".dataflow", {"", "in", "out"});
    p.dataflow = flow;
  }
  if (o.contains("category")) p.category = GuidField(o.at("category"), field + ".category");
  if (o.contains("interfaces")) p.interfaces = Identifiers(o.at("interfaces"), field + ".interfaces");
  if (o.contains("mediums")) p.mediums = Identifiers(o.at("mediums"), field + ".mediums");
  if (o.contains("ranges")) {
    const json::array& a = ArrayField(o.at("ranges"), field + ".ranges");
    for (size_t i = 0; i < a.size(); ++i) p.ranges.push_back(Range(a[i], field + ".ranges[" + std::to_string(i) + "]"));
  }
  if (o.contains("instances")) p.possibleInstances = UlongField(o.at("instances"), field + ".instances");
  if (o.contains("failing_properties")) {
    const json::array& a = ArrayField(o.at("failing_properties"), field + ".failing_properties");
    for (size_t i = 0; i < a.size(); ++i) {
      std::string f = field + ".failing_properties[" + std::to_string(i) + "]";
      // The lookup turns the name into the KSPROPERTY_PIN id, which is what the pin profile
      // stores.
      auto it = kPinProperties.find(StringField(a[i], f));
      if (it == kPinProperties.end()) Fail(f, "not a pin property name");
      p.failingProperties.insert(it->second);
    }
  }
  return p;
}

// A finite number (JSON number or numeric string) within [lo, hi].
float FloatField(const json::value& v, const std::string& field, double lo, double hi) {
  double d = 0;
  if (v.is_double()) {
    d = v.as_double();
  } else if (v.is_int64()) {
    d = static_cast<double>(v.as_int64());
  } else if (v.is_uint64()) {
    d = static_cast<double>(v.as_uint64());
  } else if (v.is_string()) {
    std::string text(v.as_string());
    char* end = nullptr;
    d = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') Fail(field, "expected a number, got \"" + text + "\"");
  } else {
    Fail(field, "expected a number");
  }
  // strtod reads "inf" and "nan" as numbers, and NaN passes both comparisons because each is false
  // for it, so the finiteness test is needed as well as the range.
  if (!std::isfinite(d) || d < lo || d > hi)
    Fail(field, "out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
  return static_cast<float>(d);
}

// Endpoint texts reach fixed 260-character buffers of the panel and the
// property store: bounded, and without the NUL that would cut them short.
std::string EndpointText(const json::value& v, const std::string& field) {
  std::string text = StringField(v, field);
  // The length is that of the std::string, so a character that takes several bytes in UTF-8 uses
  // up that many of the limit.
  if (text.empty() || text.size() > kMaxEndpointText) Fail(field, "expected 1 to " + std::to_string(kMaxEndpointText) + " characters");
  if (text.find('\0') != std::string::npos) Fail(field, "contains a NUL character");
  return text;
}

// Shorthand for the tables in DefaultParts. Fields of the part that are not passed here keep their
// struct defaults.
TopologyPartProfile Part(ULONG id, PartKind kind, const GUID& sub, const char* name) {
  TopologyPartProfile part;
  part.localId = id;
  part.kind = kind;
  part.subType = sub;
  part.name = name;
  return part;
}

// The product's topology shapes, as its driver exposes them. Connectors have
// local ids 0x1xxxx and subunits 0x2xxxx; the two inputs meet at the
// multiplexer 0x20007 (fed by the line input's volume and the S/PDIF input's
// mute) and share the ADC and the capture stream connector after it.
std::vector<TopologyPartProfile> DefaultParts(const std::string& input) {
  using K = PartKind;
  // Each list runs from the device's connector to the stream connector, and the connector has to
  // stay first: EndpointParts demands the same of lists given in a profile.
  if (input == "speaker")
    return {Part(0x10001, K::kConnector, KSNODETYPE_SPEAKER, "Speaker"), Part(0x20001, K::kPart, KSNODETYPE_SUM, "Sum"),
            Part(0x20002, K::kVolume, KSNODETYPE_VOLUME, "Master Volume"),
            Part(0x20003, K::kMute, KSNODETYPE_MUTE, "Master Mute"),
            Part(0x10000, K::kConnector, KSCATEGORY_AUDIO, "Playback Stream")};
  // Ids 0x20007, 0x20008 and 0x10004 appear here and in the S/PDIF list below. Their kind and
  // subtype must stay equal in both, or CheckSharedParts would refuse a profile that lists both
  // inputs with their default parts.
  if (input == "line")
    return {Part(0x10002, K::kConnector, KSNODETYPE_LINE_CONNECTOR, "Line In"),
            Part(0x20004, K::kPart, KSNODETYPE_SUM, "Line Sum"), Part(0x20005, K::kMute, KSNODETYPE_MUTE, "Line Mute"),
            Part(0x20006, K::kVolume, KSNODETYPE_VOLUME, "Line Volume"),
            Part(0x20007, K::kMux, KSNODETYPE_MUX, "Input Select"), Part(0x20008, K::kPart, KSNODETYPE_ADC, "ADC"),
            Part(0x10004, K::kConnector, KSCATEGORY_AUDIO, "Capture Stream")};
  // Reached for any `input` other than "speaker" and "line"; Endpoint has already refused
  // everything but "spdif" by then.
  return {Part(0x10003, K::kConnector, KSNODETYPE_SPDIF_INTERFACE, "SPDIF In"),
          Part(0x20009, K::kPart, KSNODETYPE_SUM, "SPDIF Sum"), Part(0x2000A, K::kMute, KSNODETYPE_MUTE, "SPDIF Mute"),
          Part(0x20007, K::kMux, KSNODETYPE_MUX, "Input Select"), Part(0x20008, K::kPart, KSNODETYPE_ADC, "ADC"),
          Part(0x10004, K::kConnector, KSCATEGORY_AUDIO, "Capture Stream")};
}

// The endpoint's topology parts, the device's connector first.
void EndpointParts(const json::value& v, const std::string& field, EndpointProfile& e) {
  // A given list replaces the default parts as a whole; it is not merged with them by id.
  const json::array& a = ArrayField(v, field);
  if (a.empty() || a.size() > kMaxEndpointParts)
    Fail(field, "expected 1 to " + std::to_string(kMaxEndpointParts) + " parts");
  e.parts.clear();
  for (size_t i = 0; i < a.size(); ++i) {
    std::string f = field + "[" + std::to_string(i) + "]";
    const json::object& po = ObjectField(a[i], f);
    CheckMembers(po, f, {"id", "kind", "sub", "name"});
    TopologyPartProfile part;
    if (!po.contains("id")) Fail(f + ".id", "missing");
    part.localId = UlongField(po.at("id"), f + ".id");
    if (part.localId == 0) Fail(f + ".id", "0 is the endpoint's own connector");
    // EnumField would also take a number, so a string is demanded first. That keeps the index
    // between 0 and 4 and the cast to PartKind within the named kinds.
    if (!po.contains("kind") || !po.at("kind").is_string()) Fail(f + ".kind", "expected connector, part, volume, mute or mux");
    part.kind = static_cast<PartKind>(EnumField(po.at("kind"), f + ".kind", {"connector", "part", "volume", "mute", "mux"}));
    if (po.contains("sub")) part.subType = GuidField(po.at("sub"), f + ".sub");
    part.name = po.contains("name") ? EndpointText(po.at("name"), f + ".name") : "Part";
    // A local id identifies a part within its endpoint, so a repeat is refused. Comparing with
    // each earlier part is quadratic, but the list is bounded by kMaxEndpointParts.
    for (const TopologyPartProfile& earlier : e.parts)
      if (earlier.localId == part.localId) Fail(f + ".id", "listed twice");
    e.parts.push_back(part);
  }
  // Element 0 exists because an empty list was refused above. Later parts may be connectors too.
  if (e.parts[0].kind != PartKind::kConnector) Fail(field + "[0].kind", "the first part is the device's connector");
}

// Overlays the given levels on those the endpoint already has. The checks come last because a
// single member can clash with a default: a "min" of 20 alone is in range by itself, yet lies
// above a default maximum of 12.
void EndpointLevels(const json::value& v, const std::string& f, EndpointProfile& e) {
  const json::object& lo = ObjectField(v, f);
  CheckMembers(lo, f, {"min", "max", "step", "initial"});
  if (lo.contains("min")) e.minDb = FloatField(lo.at("min"), f + ".min", -200, 200);
  if (lo.contains("max")) e.maxDb = FloatField(lo.at("max"), f + ".max", -200, 200);
  if (lo.contains("step")) e.stepDb = FloatField(lo.at("step"), f + ".step", 0.001, 100);
  // Without "initial", the current level is kept if the new range still holds it, otherwise the
  // maximum is used. For a capture endpoint starting at 0 dB, "max": -10 alone gives an initial
  // level of -10 dB.
  e.initialDb = lo.contains("initial") ? FloatField(lo.at("initial"), f + ".initial", -200, 200)
                                       : (e.initialDb < e.minDb || e.initialDb > e.maxDb ? e.maxDb : e.initialDb);
  if (e.minDb >= e.maxDb) Fail(f, "minimum not below maximum");
  if (e.stepDb > e.maxDb - e.minDb) Fail(f + ".step", "larger than the range");
  // Only an explicit "initial" can fail here: with the minimum below the maximum, the fallback
  // above lies inside the range.
  if (e.initialDb < e.minDb || e.initialDb > e.maxDb) Fail(f + ".initial", "outside the range");
}

// Either member may be given alone; the other keeps its value. Both ends of the rate range are
// allowed.
void EndpointFormat(const json::value& v, const std::string& f, EndpointProfile& e) {
  const json::object& fo = ObjectField(v, f);
  CheckMembers(fo, f, {"bits", "rate"});
  if (fo.contains("bits")) {
    e.formatBits = UlongField(fo.at("bits"), f + ".bits");
    if (e.formatBits != 16 && e.formatBits != 24 && e.formatBits != 32) Fail(f + ".bits", "expected 16, 24 or 32");
  }
  if (fo.contains("rate")) {
    e.formatRate = UlongField(fo.at("rate"), f + ".rate");
    if (e.formatRate < 8000 || e.formatRate > 768000) Fail(f + ".rate", "expected 8000 to 768000");
  }
}

// The order of steps matters. The flow is settled first, because the connector flow, the default
// parts and the default levels follow from it; explicit members are then laid over those defaults.
EndpointProfile Endpoint(const json::value& v, const std::string& field) {
  const json::object& o = ObjectField(v, field);
  CheckMembers(o, field,
               {"name", "flow", "owner", "hardware_id", "connector_flow", "input", "parts", "loop_to", "channels",
                "levels", "format"});
  EndpointProfile e;
  if (!o.contains("name")) Fail(field + ".name", "missing");
  e.name = EndpointText(o.at("name"), field + ".name");
  if (!o.contains("flow")) Fail(field + ".flow", "missing");
  // A number is refused here, and for "owner" and "connector_flow" below. The comparison with 0
  // would otherwise turn any number but 0 into "capture" without a word.
  if (!o.at("flow").is_string()) Fail(field + ".flow", "expected render or capture");
  e.render = EnumField(o.at("flow"), field + ".flow", {"render", "capture"}) == 0;
  if (o.contains("owner")) {
    if (!o.at("owner").is_string()) Fail(field + ".owner", "expected device or other");
    e.device = EnumField(o.at("owner"), field + ".owner", {"device", "other"}) == 0;
  }
  if (o.contains("hardware_id")) e.hardwareId = EndpointText(o.at("hardware_id"), field + ".hardware_id");
  // EndpointHardwareId builds an id from this device's USB numbers when the field is empty, which
  // would make a foreign endpoint look like one of the device's own.
  if (!e.device && e.hardwareId.empty()) Fail(field + ".hardware_id", "missing (another vendor's endpoint needs one)");
  e.connectorFlow = e.render ? 0 : 1;
  if (o.contains("connector_flow")) {
    if (!o.at("connector_flow").is_string()) Fail(field + ".connector_flow", "expected in or out");
    e.connectorFlow = EnumField(o.at("connector_flow"), field + ".connector_flow", {"in", "out"});
  }
  // A capture endpoint that names no input gets the line input's parts.
  std::string input = e.render ? "speaker" : "line";
  if (o.contains("input")) {
    input = StringField(o.at("input"), field + ".input");
    if (input != "speaker" && input != "line" && input != "spdif") Fail(field + ".input", "expected speaker, line or spdif");
  }
  e.parts = DefaultParts(input);
  if (o.contains("parts")) EndpointParts(o.at("parts"), field + ".parts", e);
  // Checked once the parts are final, so it may name a part from either the default or the given
  // list. 0 is refused, since no part has that local id.
  if (o.contains("loop_to")) {
    e.loopTo = UlongField(o.at("loop_to"), field + ".loop_to");
    bool found = false;
    for (const TopologyPartProfile& part : e.parts) found = found || part.localId == e.loopTo;
    if (!found) Fail(field + ".loop_to", "names no part of this endpoint");
  }
  if (o.contains("channels")) {
    e.channels = UlongField(o.at("channels"), field + ".channels");
    if (e.channels < 1 || e.channels > kMaxEndpointChannels)
      Fail(field + ".channels", "expected 1 to " + std::to_string(kMaxEndpointChannels));
  }
  // Capture endpoints have their own default range. It must be set before "levels" is read, or it
  // would overwrite what the profile asked for.
  if (!e.render) e.minDb = -96.0f, e.maxDb = 12.0f, e.initialDb = 0.0f;
  if (o.contains("levels")) EndpointLevels(o.at("levels"), field + ".levels", e);
  if (o.contains("format")) EndpointFormat(o.at("format"), field + ".format", e);
  return e;
}

// Endpoints of the device share one topology: a local id listed by two of
// them must be the same part.
void CheckSharedParts(const std::vector<EndpointProfile>& endpoints) {
  // Compares each endpoint with the earlier ones, so a pair is looked at once and the error points
  // at the later entry. Kind and subtype must agree, while names may differ. Endpoints of other
  // devices are skipped, as their ids belong to a different topology.
  for (size_t i = 0; i < endpoints.size(); ++i) {
    if (!endpoints[i].device) continue;
    for (size_t k = 0; k < endpoints[i].parts.size(); ++k) {
      const TopologyPartProfile& a = endpoints[i].parts[k];
      for (size_t j = 0; j < i; ++j) {
        if (!endpoints[j].device) continue;
        for (const TopologyPartProfile& b : endpoints[j].parts) {
          if (a.localId == b.localId && (a.kind != b.kind || !IsEqualGUID(a.subType, b.subType)))
            Fail("endpoints[" + std::to_string(i) + "].parts[" + std::to_string(k) + "].id",
                 "another endpoint lists this id as a different part");
        }
      }
    }
  }
}

void ParseUsb(const json::value& v, Profile& p) {
  const json::object& usb = ObjectField(v, "usb");
  CheckMembers(usb, "usb", {"vendor", "product", "interface", "instance"});
  if (usb.contains("vendor")) p.vendorId = static_cast<uint16_t>(NumberField(usb.at("vendor"), "usb.vendor", 0xFFFF));
  if (usb.contains("product")) {
    p.productId = static_cast<uint16_t>(NumberField(usb.at("product"), "usb.product", 0xFFFF));
    // The HID interface follows the USB product id unless "hid.product" says otherwise, which
    // works only because ParseHid runs after this.
    p.hidProductId = p.productId;
  }
  // At most 255, so the number fits the two hex digits it gets in the hardware id and the filter
  // path.
  if (usb.contains("interface")) p.interfaceNumber = static_cast<ULONG>(NumberField(usb.at("interface"), "usb.interface", 255));
  if (usb.contains("instance")) {
    p.instance = StringField(usb.at("instance"), "usb.instance");
    // Backslash and '#' separate the pieces of the hardware id and the filter path, so inside the
    // instance they would shift those pieces. The 64-character limit also keeps both texts within
    // their fixed buffers.
    if (p.instance.empty() || p.instance.size() > 64 || p.instance.find_first_of("\\#/") != std::string::npos)
      Fail("usb.instance", "expected 1 to 64 characters without '\\', '/' or '#'");
  }
}

void ParseFilter(const json::value& v, Profile& p) {
  const json::object& f = ObjectField(v, "filter");
  CheckMembers(f, "filter", {"render_alias", "capture_alias", "pins", "nodes"});
  if (f.contains("render_alias")) p.renderAlias = AliasField(f.at("render_alias"), "filter.render_alias");
  if (f.contains("capture_alias")) p.captureAlias = AliasField(f.at("capture_alias"), "filter.capture_alias");
  if (f.contains("pins")) {
    // A given list replaces all the default pins, and an empty array leaves a filter with no pins.
    // The nodes below work the same way.
    p.pins.clear();
    const json::array& a = ArrayField(f.at("pins"), "filter.pins");
    for (size_t i = 0; i < a.size(); ++i) p.pins.push_back(Pin(a[i], "filter.pins[" + std::to_string(i) + "]"));
  }
  if (f.contains("nodes")) {
    p.nodes.clear();
    const json::array& a = ArrayField(f.at("nodes"), "filter.nodes");
    for (size_t i = 0; i < a.size(); ++i) p.nodes.push_back(GuidField(a[i], "filter.nodes[" + std::to_string(i) + "]"));
  }
}

void ParseHid(const json::value& v, Profile& p) {
  const json::object& h = ObjectField(v, "hid");
  CheckMembers(h, "hid", {"present", "product", "input_report", "output_report", "others"});
  // Further HID devices are appended in the order given, each needing at least its product id.
  if (h.contains("others")) {
    const json::array& a = ArrayField(h.at("others"), "hid.others");
    for (size_t i = 0; i < a.size(); ++i) {
      std::string f = "hid.others[" + std::to_string(i) + "]";
      const json::object& o = ObjectField(a[i], f);
      CheckMembers(o, f, {"product", "overlapped_open"});
      if (!o.contains("product")) Fail(f + ".product", "missing");
      Profile::OtherHid other{static_cast<uint16_t>(NumberField(o.at("product"), f + ".product", 0xFFFF))};
      if (o.contains("overlapped_open")) other.overlappedOpen = BoolField(o.at("overlapped_open"), f + ".overlapped_open");
      p.otherHid.push_back(other);
    }
  }
  if (h.contains("present")) p.hidPresent = BoolField(h.at("present"), "hid.present");
  // Overrides the id that ParseUsb copied from the USB product.
  if (h.contains("product")) p.hidProductId = static_cast<uint16_t>(NumberField(h.at("product"), "hid.product", 0xFFFF));
  if (h.contains("input_report"))
    p.hidInputReportLength = static_cast<uint16_t>(NumberField(h.at("input_report"), "hid.input_report", 4096));
  if (h.contains("output_report"))
    p.hidOutputReportLength = static_cast<uint16_t>(NumberField(h.at("output_report"), "hid.output_report", 4096));
}

void ParseService(const json::value& v, Profile& p) {
  const json::object& s = ObjectField(v, "service");
  CheckMembers(s, "service", {"names", "stream_status"});
  if (s.contains("names")) {
    p.serviceNames.clear();
    const json::array& a = ArrayField(s.at("names"), "service.names");
    for (size_t i = 0; i < a.size(); ++i)
      p.serviceNames.push_back(StringField(a[i], "service.names[" + std::to_string(i) + "]"));
  }
  if (s.contains("stream_status"))
    p.streamStatusSet = EnumField(s.at("stream_status"), "service.stream_status", {"none", "first", "second"});
  // EnumField lets any number through, so this is what limits numeric values to the three named
  // choices.
  if (p.streamStatusSet > 2) Fail("service.stream_status", "expected none, first or second");
}

// Every section is optional, and `p` arrives holding the defaults, so an empty object is a valid
// profile.
void Parse(const json::object& root, Profile& p) {
  CheckMembers(root, "", {"name", "usb", "filter", "hid", "service", "endpoints"});
  if (root.contains("endpoints")) {
    const json::array& a = ArrayField(root.at("endpoints"), "endpoints");
    if (a.size() > kMaxProfileEndpoints) Fail("endpoints", "more than " + std::to_string(kMaxProfileEndpoints) + " endpoints");
    p.endpoints.clear();
    for (size_t i = 0; i < a.size(); ++i) p.endpoints.push_back(Endpoint(a[i], "endpoints[" + std::to_string(i) + "]"));
    // Runs after the whole list is read, because it compares endpoints with one another.
    CheckSharedParts(p.endpoints);
  }
  if (root.contains("name")) p.name = StringField(root.at("name"), "name");
  // Must come before the HID section and before the choice of service name, as both depend on the
  // product id read here.
  if (root.contains("usb")) ParseUsb(root.at("usb"), p);
  if (root.contains("filter")) ParseFilter(root.at("filter"), p);
  if (root.contains("hid")) ParseHid(root.at("hid"), p);
  // The device's kernel driver serves the high-speed product as ORVQ71HS and
  // its full-speed twin (kFullSpeedProductId) as ORVQ71FS, unless the profile says.
  p.serviceNames = {p.productId == kFullSpeedProductId ? "ORVQ71FS" : "ORVQ71HS"};
  // Comes after the assignment above so that "service.names" replaces the name derived from the
  // product id.
  if (root.contains("service")) ParseService(root.at("service"), p);
}

}  // namespace

// The base that ParseProfile lays a text over, and a complete profile in its own right.
Profile DefaultProfile() {
  Profile p;
  p.name = "Orvi Q-7x";
  PinProfile render;
  render.name = "Orvi Q-7x Output";
  render.communication = KSPIN_COMMUNICATION_SINK;
  render.dataflow = KSPIN_DATAFLOW_IN;
  render.category = KSCATEGORY_AUDIO;
  render.interfaces = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
  render.mediums = {{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0}};
  // Two channels, 16 to 32 bits, 32000 to 384000 Hz, as PCM.
  render.ranges = {{KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 32,
                    32000, 384000, 0}};
  // Copied from the render pin, so a change to that pin's ranges, interfaces or mediums carries
  // over. The host is the caller on both pins, hence the same sink communication; only the
  // direction of the data is turned round.
  PinProfile capture = render;
  capture.name = "Orvi Q-7x Input";
  capture.dataflow = KSPIN_DATAFLOW_OUT;
  PinProfile bridge = render;
  bridge.name = "Speakers";
  bridge.communication = KSPIN_COMMUNICATION_NONE;
  bridge.dataflow = KSPIN_DATAFLOW_OUT;
  bridge.category = KSNODETYPE_SPEAKER;
  bridge.ranges = {{KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG, GUID_NULL, 2, 0, 0, 0, 0, 0}};
  // The host cannot open this pin: it stands for the analog connection behind the filter, so it
  // allows no instances.
  bridge.possibleInstances = 0;
  p.pins = {render, capture, bridge};
  p.nodes = {KSNODETYPE_DAC, KSNODETYPE_VOLUME, KSNODETYPE_MUTE, KSNODETYPE_ADC, KSNODETYPE_MUX};
  // Matters to direct callers of DefaultProfile; Parse sets the names again from the product id.
  p.serviceNames = {"ORVQ71HS"};

  // Windows endpoints: another vendor's speakers first (the panel must pass
  // them over), then the device's playback endpoint and its two inputs.
  EndpointProfile other;
  other.name = "Speakers (Realtek High Definition Audio)";
  other.device = false;
  // Given in full, so EndpointHardwareId returns it as it stands and does not build one from the
  // USB numbers.
  other.hardwareId = "{1}.HDAUDIO\\FUNC_01&VEN_10EC&DEV_0887&SUBSYS_10438445&REV_1003\\4&2C1F0B1A&0&0001";
  other.parts = DefaultParts("speaker");
  other.formatBits = 16;
  EndpointProfile speakers;
  speakers.name = "Speakers (Orvi Q-7x)";
  speakers.parts = DefaultParts("speaker");
  speakers.minDb = -127.5f;
  EndpointProfile line;
  line.name = "Line In (Orvi Q-7x)";
  line.render = false;
  line.connectorFlow = 1;
  line.parts = DefaultParts("line");
  line.minDb = -96.0f, line.maxDb = 12.0f, line.initialDb = 0.0f;
  // Shares flow and levels with the line input; only the name and the parts differ.
  EndpointProfile spdif = line;
  spdif.name = "SPDIF Rx (Orvi Q-7x)";
  spdif.parts = DefaultParts("spdif");
  p.endpoints = {other, speakers, line, spdif};
  return p;
}

// Returns true with `profile` replaced, or false with `error` set and `profile` untouched. What
// `profile` held before the call is not used as a base. For example, a "usb" object with "vendor":
// "0x1FFFF" gives "profile field usb.vendor: out of range (at most 65535)".
bool ParseProfile(const std::string& text, Profile& profile, std::string& error) {
  json::error_code ec;
  // This overload reports malformed text through `ec` and does not throw for it, so syntax errors
  // are handled here and only field errors reach the catch below.
  json::value root = json::parse(text, ec);
  if (ec) {
    error = "profile is not valid JSON: " + ec.message();
    return false;
  }
  if (!root.is_object()) {
    error = "profile: expected a JSON object at the top";
    return false;
  }
  // Parse works on this local copy, so a failure halfway leaves nothing half-changed for the
  // caller.
  Profile p = DefaultProfile();
  try {
    Parse(root.as_object(), p);
  } catch (const FieldError& e) {
    error = "profile field " + (e.field.empty() ? std::string("(top)") : e.field) + ": " + e.what;
    return false;
  }
  profile = std::move(p);
  return true;
}

// An id given in the profile is returned verbatim, without the upper-casing below. A built one
// takes 32 characters plus the instance, at most 96 for a parsed profile, so it fits the buffer.
std::string EndpointHardwareId(const Profile& profile, const EndpointProfile& endpoint) {
  if (!endpoint.hardwareId.empty()) return endpoint.hardwareId;
  char text[160];
  std::snprintf(text, sizeof text, "{1}.USB\\VID_%04X&PID_%04X&MI_%02lX\\%s", profile.vendorId, profile.productId,
                profile.interfaceNumber, profile.instance.c_str());
  // The hex digits are already upper case; the loop is for the instance text. The cast to unsigned
  // char is needed because toupper is undefined for negative values, which a plain char may hold.
  for (char* c = text; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  return text;
}

// Composes the device interface path, where '#' takes the place of the backslashes. Hex digits are
// lower case here and the instance keeps its own case, unlike in the hardware id.
// `categoryGuidText` must be a terminated string; with a 38-character braced GUID and a
// 64-character instance the path takes 142 of the 256 bytes.
std::string FilterPath(const Profile& profile, const char* categoryGuidText) {
  char path[256];
  std::snprintf(path, sizeof path, "\\\\?\\usb#vid_%04x&pid_%04x&mi_%02lx#%s#%s\\global", profile.vendorId,
                profile.productId, profile.interfaceNumber, profile.instance.c_str(), categoryGuidText);
  return path;
}

}  // namespace orvi::sim
