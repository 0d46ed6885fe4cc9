#include "updates/document_readers.h"

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <optional>

#include "updates/json_cursor.h"

namespace quill::ui_lib::updates {

namespace {

// ---- values -------------------------------------------------------------

bool read_bool(JsonCursor& in, bool& out) {
  const std::optional<char> c = in.peek_token();
  if (c == 't' || c == 'f') {
    out = *c == 't';
    return in.read_literal(out ? "true" : "false");
  }
  return in.fail_invalid_type("a boolean");
}

bool read_text(JsonCursor& in, std::string& out) {
  if (in.peek_token() == '"') return in.read_string(out);
  return in.fail_invalid_type("a string");
}

template <typename Unsigned>
bool read_unsigned(JsonCursor& in, Unsigned& out, const char* expected) {
  const std::optional<char> c = in.peek_token();
  if (!c || !(*c == '-' || (*c >= '0' && *c <= '9'))) return in.fail_invalid_type(expected);
  JsonNumber number;
  if (!in.read_number(number)) return false;
  if (!number.integral) return in.fail(fmt::format("invalid type: floating point `{}`, expected {}", number.text, expected));
  const bool negativeZero = number.negative && number.magnitude == 0u;
  if ((number.negative && !negativeZero) || !number.magnitude ||
      *number.magnitude > std::numeric_limits<Unsigned>::max()) {
    return in.fail(fmt::format("invalid value: integer `{}`, expected {}", number.text, expected));
  }
  out = static_cast<Unsigned>(*number.magnitude);
  return true;
}

bool read_u32(JsonCursor& in, std::uint32_t& out) { return read_unsigned(in, out, "u32"); }
bool read_u64(JsonCursor& in, std::uint64_t& out) { return read_unsigned(in, out, "u64"); }

// null as absent, anything else read by `read`.
template <typename Value, typename Reader>
bool read_optional(JsonCursor& in, std::optional<Value>& out, Reader read) {
  if (in.peek_token() == 'n') {
    out.reset();
    return in.read_literal("null");
  }
  Value value{};
  if (!read(in, value)) return false;
  out = std::move(value);
  return true;
}

constexpr std::array<const char*, 4> kResultTexts = {"never", "current", "available", "error"};

bool result_from_text(JsonCursor& in, const std::string& text, LastCheckResult& out) {
  for (std::size_t i = 0; i < kResultTexts.size(); ++i) {
    if (text == kResultTexts[i]) {
      out = static_cast<LastCheckResult>(i);
      return true;
    }
  }
  return in.fail(fmt::format("unknown variant `{}`, expected one of `never`, `current`, `available`, `error`", text));
}

// A text, or an object whose one key is the text and whose value is null.
bool read_last_result(JsonCursor& in, LastCheckResult& out) {
  const std::optional<char> c = in.peek_token();
  std::string text;
  if (c == '"') return in.read_string(text) && result_from_text(in, text, out);
  if (c != '{') return c ? in.fail_at_next("expected value") : in.fail("EOF while parsing a value");
  in.advance();
  if (!in.read_key(text) || !result_from_text(in, text, out)) return false;
  if (in.peek_token() != 'n') return in.fail_invalid_type("unit variant");
  if (!in.read_literal("null")) return false;
  const std::optional<char> close = in.peek_token();
  if (!close) return in.fail("EOF while parsing an object");
  if (*close != '}') return in.fail_at_next("expected `}`");
  in.advance();
  return true;
}

// ---- records ------------------------------------------------------------

template <typename Record>
struct Field {
  const char* name;
  bool required;
  bool (*read)(JsonCursor&, Record&);
};

struct RecordRules {
  const char* structName;      // "struct UpdateFeed"
  const char* expectedKeys;    // the tail of an unknown-field message
  bool skipUnknownKeys;        // the state file's leniency
  bool shortArrayTakesDefaults;
};

template <typename Record, std::size_t N>
bool read_object(JsonCursor& in, Record& out, const std::array<Field<Record>, N>& fields, const RecordRules& rules) {
  in.advance();  // '{'
  std::bitset<N> seen;
  std::string key;
  if (in.peek_token() == '}') {
    in.advance();
  } else {
    for (;;) {
      if (!in.read_key(key)) return false;
      std::size_t index = N;
      for (std::size_t i = 0; i < N; ++i) {
        if (key == fields[i].name) index = i;
      }
      if (index == N) {
        if (!rules.skipUnknownKeys) return in.fail(fmt::format("unknown field `{}`, {}", key, rules.expectedKeys));
        if (!in.skip_value()) return false;
      } else {
        if (seen[index]) return in.fail(fmt::format("duplicate field `{}`", key));
        seen[index] = true;
        if (!fields[index].read(in, out)) return false;
      }
      const std::optional<char> next = in.peek_token();
      if (!next) return in.fail("EOF while parsing an object");
      in.advance();
      if (*next == '}') break;
      if (*next != ',') return in.fail("expected `,` or `}`");
      if (in.peek_token() == '}') return in.fail_at_next("trailing comma");
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) return in.fail(fmt::format("missing field `{}`", fields[i].name));
  }
  return true;
}

template <typename Record, std::size_t N>
bool read_array(JsonCursor& in, Record& out, const std::array<Field<Record>, N>& fields, const RecordRules& rules) {
  in.advance();  // '['
  for (std::size_t i = 0; i < N; ++i) {
    std::optional<char> next = in.peek_token();
    if (!next) return in.fail("EOF while parsing a list");
    if (*next == ']') {
      if (!rules.shortArrayTakesDefaults) {
        in.advance();
        return in.fail(fmt::format("invalid length {}, expected {} with {} elements", i, rules.structName, N));
      }
      break;
    }
    if (i > 0) {
      if (*next != ',') return in.fail_at_next("expected `,` or `]`");
      in.advance();
      if (in.peek_token() == ']') return in.fail_at_next("trailing comma");
    }
    if (!fields[i].read(in, out)) return false;
  }
  const std::optional<char> close = in.peek_token();
  if (!close) return in.fail("EOF while parsing a list");
  if (*close != ']') {
    if (*close == ',') {
      in.advance();
      if (in.peek_token() == ']') return in.fail_at_next("trailing comma");
    }
    return in.fail_at_next("trailing characters");
  }
  in.advance();
  return true;
}

template <typename Record, std::size_t N>
bool read_record(JsonCursor& in, Record& out, const std::array<Field<Record>, N>& fields, const RecordRules& rules) {
  const std::optional<char> c = in.peek_token();
  if (c == '{') return read_object(in, out, fields, rules);
  if (c == '[') return read_array(in, out, fields, rules);
  return in.fail_invalid_type(rules.structName);
}

// The feed's records nest three deep at most, so these recurse no further.

const RecordRules kDownloadsRules{"struct ReleaseDownloads", "expected `x64` or `arm64`", false, false};
const std::array<Field<ReleaseDownloads>, 2> kDownloadsFields{{
    {"x64", true, [](JsonCursor& in, ReleaseDownloads& r) { return read_text(in, r.x64); }},
    {"arm64", true, [](JsonCursor& in, ReleaseDownloads& r) { return read_text(in, r.arm64); }},
}};

bool read_downloads(JsonCursor& in, ReleaseDownloads& out) {
  return read_record(in, out, kDownloadsFields, kDownloadsRules);
}

const RecordRules kReleaseRules{
    "struct UpdateRelease",
    "expected one of `version`, `isBeta`, `releaseDate`, `shortDescription`, `releaseNotesUrl`, `downloads`", false,
    false};
const std::array<Field<UpdateRelease>, 6> kReleaseFields{{
    {"version", true, [](JsonCursor& in, UpdateRelease& r) { return read_text(in, r.version); }},
    {"isBeta", true, [](JsonCursor& in, UpdateRelease& r) { return read_bool(in, r.isBeta); }},
    {"releaseDate", true, [](JsonCursor& in, UpdateRelease& r) { return read_text(in, r.releaseDate); }},
    {"shortDescription", true, [](JsonCursor& in, UpdateRelease& r) { return read_text(in, r.shortDescription); }},
    {"releaseNotesUrl", true, [](JsonCursor& in, UpdateRelease& r) { return read_text(in, r.releaseNotesUrl); }},
    {"downloads", true, [](JsonCursor& in, UpdateRelease& r) { return read_downloads(in, r.downloads); }},
}};

bool read_release(JsonCursor& in, UpdateRelease& out) { return read_record(in, out, kReleaseFields, kReleaseRules); }

const RecordRules kFeedRules{"struct UpdateFeed", "expected one of `schemaVersion`, `latestStable`, `latestBeta`",
                             false, false};
const std::array<Field<UpdateFeed>, 3> kFeedFields{{
    {"schemaVersion", true, [](JsonCursor& in, UpdateFeed& f) { return read_u32(in, f.schemaVersion); }},
    {"latestStable", false, [](JsonCursor& in, UpdateFeed& f) { return read_optional(in, f.latestStable, read_release); }},
    {"latestBeta", false, [](JsonCursor& in, UpdateFeed& f) { return read_optional(in, f.latestBeta, read_release); }},
}};

const RecordRules kStateRules{"struct PersistedState", "", true, true};
const std::array<Field<PersistedState>, 9> kStateFields{{
    {"automaticChecksEnabled", false,
     [](JsonCursor& in, PersistedState& s) { return read_bool(in, s.automaticChecksEnabled); }},
    {"includeBetaUpdates", false, [](JsonCursor& in, PersistedState& s) { return read_bool(in, s.includeBetaUpdates); }},
    {"lastCheckedAt", false, [](JsonCursor& in, PersistedState& s) { return read_optional(in, s.lastCheckedAt, read_u64); }},
    {"nextAutomaticCheckAt", false,
     [](JsonCursor& in, PersistedState& s) { return read_optional(in, s.nextAutomaticCheckAt, read_u64); }},
    {"lastResult", false, [](JsonCursor& in, PersistedState& s) { return read_last_result(in, s.lastResult); }},
    {"lastError", false, [](JsonCursor& in, PersistedState& s) { return read_optional(in, s.lastError, read_text); }},
    {"consecutiveAutomaticFailures", false,
     [](JsonCursor& in, PersistedState& s) { return read_u32(in, s.consecutiveAutomaticFailures); }},
    {"lastNotifiedRelease", false,
     [](JsonCursor& in, PersistedState& s) { return read_optional(in, s.lastNotifiedRelease, read_text); }},
    {"availableUpdate", false,
     [](JsonCursor& in, PersistedState& s) { return read_optional(in, s.availableUpdate, read_release); }},
}};

template <typename Record, std::size_t N>
Result<Record, std::string> read_document(std::string_view text, const std::array<Field<Record>, N>& fields,
                                          const RecordRules& rules) {
  JsonCursor in(text);
  Record record;
  if (!read_record(in, record, fields, rules)) return Result<Record, std::string>::Fail(in.failure());
  if (in.peek_token()) {
    in.fail_at_next("trailing characters");
    return Result<Record, std::string>::Fail(in.failure());
  }
  return Result<Record, std::string>::Ok(std::move(record));
}

}  // namespace

const char* last_check_result_text(LastCheckResult result) { return kResultTexts[static_cast<std::size_t>(result)]; }

const char* update_channel_text(UpdateChannel channel) { return channel == UpdateChannel::Beta ? "beta" : "stable"; }

Result<UpdateFeed, std::string> parse_update_feed(std::string_view body) {
  return read_document(body, kFeedFields, kFeedRules);
}

Result<PersistedState, std::string> parse_persisted_state(std::string_view text) {
  return read_document(text, kStateFields, kStateRules);
}

}  // namespace quill::ui_lib::updates
