// The report package: the selected diagnostic files and a manifest,
// report.json, in one ZIP archive in a private temporary folder; its review
// text; and a copy of it at a place the user chose. Report window thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "discovery/discovery_types.h"

namespace quill::report::package {

inline constexpr std::uint64_t RAW_BUDGET_BYTES = 50'331'648;   // the included files' summed sizes
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 52'428'800;  // the finished ZIP, inclusive
static_assert(RAW_BUDGET_BYTES == 48ull * 1024 * 1024 && MAX_PACKAGE_BYTES == 50ull * 1024 * 1024);

// Indexed by DiagnosticCategory; read as a bit set, flag i is bit 1 << i.
struct ReportSelection {
  std::array<bool, 4> include{};

  std::uint8_t Bits() const;
};

struct ManifestFile {
  std::string archivePath;
  std::uint64_t size = 0;
  std::optional<std::string> modifiedUtc;
};

// Owned by the report window; whoever discards it deletes the ZIP, then its
// folder (discard_package_files).
struct ReportPackage {
  std::u16string zip_path;
  std::string report_id;
  std::vector<ManifestFile> files;  // package order
  std::vector<discovery::Omission> omissions;
  std::uint64_t package_size = 0;
  std::uint64_t manifest_size = 0;
  std::uint32_t owner_uid = 0;  // the invoking account: a saved copy is theirs
};

using PackageOrError = std::variant<ReportPackage, std::string>;

// Builds a new package; the error is one message for the user. Leaves
// nothing behind on failure.
PackageOrError prepare_report_package(const discovery::DiscoveryResult& discovery, const ReportSelection& selection,
                                      std::string description, std::optional<std::string> email);

// The review text, lines joined with CR LF.
std::string package_summary(const ReportPackage& package);
// "1023 bytes", "1.5 KiB", "3.0 MiB".
std::string format_size(std::uint64_t bytes);

// Copies the ZIP to `destination`, replacing what is there, as a file of the
// package's owner that only the owner may read (0600); only into a folder
// that the owner owns and may write in, so an elevated copy writes nowhere
// its user could not. The error is
// "The report package could not be saved to that location.".
std::optional<std::string> save_report_package(const ReportPackage& package, std::u16string_view destination);

// Deletes the package's ZIP, then its folder when empty; failures ignored.
void discard_package_files(const ReportPackage& package);

// Whether a finished archive of this many bytes may be kept.
constexpr bool package_size_allowed(std::uint64_t bytes) { return bytes <= MAX_PACKAGE_BYTES; }

}  // namespace quill::report::package
