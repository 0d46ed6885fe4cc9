#include "updates/document_writers.h"

#include <fmt/format.h>

#include <optional>

namespace quill::ui_lib::updates {

namespace {

enum class Layout { Compact, Indented };

// Members of one object; the layout decides the white space between them.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, Layout layout, int level) : out_(out), layout_(layout), level_(level) { out_ += '{'; }

  // Writes the key and its separator; the caller appends the value.
  std::string& member(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    if (layout_ == Layout::Indented) {
      out_ += '\n';
      out_.append(2 * static_cast<std::size_t>(level_ + 1), ' ');
    }
    out_ += '"';
    out_ += key;
    out_ += layout_ == Layout::Indented ? "\": " : "\":";
    return out_;
  }

  void close() {
    if (layout_ == Layout::Indented && !first_) {
      out_ += '\n';
      out_.append(2 * static_cast<std::size_t>(level_), ' ');
    }
    out_ += '}';
  }

  int level() const { return level_; }
  Layout layout() const { return layout_; }

 private:
  std::string& out_;
  const Layout layout_;
  const int level_;
  bool first_ = true;
};

const char* boolean(bool value) { return value ? "true" : "false"; }

template <typename Value>
std::string number_or_null(const std::optional<Value>& value) {
  return value ? fmt::format("{}", *value) : "null";
}

std::string text_or_null(const std::optional<std::string>& value) { return value ? json_text(*value) : "null"; }

void write_downloads(std::string& out, const ReleaseDownloads& downloads, Layout layout, int level) {
  ObjectWriter object(out, layout, level);
  object.member("x64") += json_text(downloads.x64);
  object.member("arm64") += json_text(downloads.arm64);
  object.close();
}

void write_release(std::string& out, const UpdateRelease& release, Layout layout, int level) {
  ObjectWriter object(out, layout, level);
  object.member("version") += json_text(release.version);
  object.member("isBeta") += boolean(release.isBeta);
  object.member("releaseDate") += json_text(release.releaseDate);
  object.member("shortDescription") += json_text(release.shortDescription);
  object.member("releaseNotesUrl") += json_text(release.releaseNotesUrl);
  write_downloads(object.member("downloads"), release.downloads, layout, level + 1);
  object.close();
}

}  // namespace

std::string json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string write_persisted_state(const PersistedState& state) {
  std::string out;
  ObjectWriter object(out, Layout::Indented, 0);
  object.member("automaticChecksEnabled") += boolean(state.automaticChecksEnabled);
  object.member("includeBetaUpdates") += boolean(state.includeBetaUpdates);
  object.member("lastCheckedAt") += number_or_null(state.lastCheckedAt);
  object.member("nextAutomaticCheckAt") += number_or_null(state.nextAutomaticCheckAt);
  object.member("lastResult") += write_last_result_compact(state.lastResult);
  object.member("lastError") += text_or_null(state.lastError);
  object.member("consecutiveAutomaticFailures") += fmt::format("{}", state.consecutiveAutomaticFailures);
  object.member("lastNotifiedRelease") += text_or_null(state.lastNotifiedRelease);
  std::string& release = object.member("availableUpdate");
  if (state.availableUpdate) {
    write_release(release, *state.availableUpdate, Layout::Indented, 1);
  } else {
    release += "null";
  }
  object.close();
  return out;
}

std::string write_release_compact(const UpdateRelease& release) {
  std::string out;
  write_release(out, release, Layout::Compact, 0);
  return out;
}

std::string write_downloads_compact(const ReleaseDownloads& downloads) {
  std::string out;
  write_downloads(out, downloads, Layout::Compact, 0);
  return out;
}

std::string write_last_result_compact(LastCheckResult result) {
  return fmt::format("\"{}\"", last_check_result_text(result));
}

std::string write_channel_compact(UpdateChannel channel) { return fmt::format("\"{}\"", update_channel_text(channel)); }

}  // namespace quill::ui_lib::updates
