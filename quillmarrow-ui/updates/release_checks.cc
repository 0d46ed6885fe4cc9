#include "updates/release_checks.h"

#include <fmt/format.h>

#include <vector>

#include "updates/build_settings.h"

namespace quill::ui_lib::updates {

namespace {

constexpr std::size_t kMaxDescriptionCharacters = 500;
constexpr std::size_t kMaxInstallerStemBytes = 128;

bool is_version_digit(char c) { return c >= '0' && c <= '9'; }

bool well_formed_part(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part) {
    if (!is_version_digit(c)) return false;
  }
  return part == "0" || part.front() != '0';
}

bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(unsigned year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool valid_date(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  unsigned fields[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int f = 0; f < 3; ++f) {
    for (std::size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
      if (!is_version_digit(date[i])) return false;
      fields[f] = fields[f] * 10 + static_cast<unsigned>(date[i] - '0');
    }
  }
  const auto [year, month, day] = fields;
  return year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// 1 to 500 scalar values without control characters other than tab, line
// feed and carriage return; the reading stops at the 501st character, so a
// long text costs no more than a short one. The records hold valid UTF-8
// only; an invalid sequence fails too.
bool valid_description(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    if (count == kMaxDescriptionCharacters) return false;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      value = (value << 6) | (b & 0x3F);
    }
    const bool control = value <= 0x1F || (value >= 0x7F && value <= 0x9F);
    if (control && value != U'\t' && value != U'\n' && value != U'\r') return false;
    i += length;
  }
  return count > 0;
}

bool plain_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_version_digit(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

Result<ReleaseVersion, std::string> parse_version(std::string_view text) {
  using Outcome = Result<ReleaseVersion, std::string>;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3 || !well_formed_part(parts[0]) || !well_formed_part(parts[1]) || !well_formed_part(parts[2])) {
    return Outcome::Fail(fmt::format("Version '{}' must contain exactly three numeric parts.", text));
  }
  std::uint32_t numbers[3] = {0, 0, 0};
  for (int p = 0; p < 3; ++p) {
    std::uint64_t value = 0;
    for (const char c : parts[p]) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > UINT32_MAX) return Outcome::Fail(fmt::format("Version '{}' is out of range.", text));
    }
    numbers[p] = static_cast<std::uint32_t>(value);
  }
  return Outcome::Ok({numbers[0], numbers[1], numbers[2]});
}

std::optional<std::string> validate_installer_url(const WebUrl& url) {
  if (url.scheme != "https" || url.host != kTrustedDownloadHost || url.port || !url.username.empty() ||
      !url.password.empty() || url.query || url.fragment) {
    return "The installer URL was not a trusted Quillmarrow download URL.";
  }
  if (url.opaquePath || url.path.empty()) return "The installer URL has no file name.";
  const std::string& name = url.path.back();
  if (name.size() < 4 || !name.ends_with(".exe")) return "The installer URL does not name an executable.";
  const std::size_t stem = name.size() - 4;
  if (stem < 1 || stem > kMaxInstallerStemBytes) return "The installer file name was not a plain name.";
  for (std::size_t i = 0; i < stem; ++i) {
    if (!plain_name_byte(name[i])) return "The installer file name was not a plain name.";
  }
  return std::nullopt;
}

std::optional<std::string> validate_release(const UpdateRelease& release, bool expectedBeta) {
  const std::string& version = release.version;
  if (Result<ReleaseVersion, std::string> parsed = parse_version(version); !parsed.ok()) return parsed.error();
  if (release.isBeta != expectedBeta) return fmt::format("Release {} was published in the wrong channel field.", version);
  if (!valid_date(release.releaseDate)) return fmt::format("Release {} has an invalid date.", version);
  if (!valid_description(release.shortDescription)) return fmt::format("The {} was invalid.", "release description");

  const std::optional<WebUrl> notes = parse_absolute_url(release.releaseNotesUrl);
  if (!notes) return fmt::format("Release {} has an invalid release-notes URL.", version);
  if (notes->scheme != "https" || notes->host != kTrustedSiteHost || notes->port || !notes->username.empty() ||
      !notes->password.empty()) {
    return fmt::format("Release {} has an untrusted release-notes URL.", version);
  }
  for (const std::string* address : {&release.downloads.x64, &release.downloads.arm64}) {
    const std::optional<WebUrl> installer = parse_absolute_url(*address);
    if (!installer) return fmt::format("Release {} has an invalid installer URL.", version);
    if (validate_installer_url(*installer)) return fmt::format("Release {} has an untrusted installer URL.", version);
  }
  return std::nullopt;
}

}  // namespace quill::ui_lib::updates
