#include "commands/realtime_download.h"

#include "commands/body_writer.h"
#include "realtime/little_endian.h"
#include "realtime/snapshot_assembly.h"

namespace quill::ui_lib::commands {
namespace {

constexpr char kSnapshotMethod[] = "realtime.snapshot";

// Header fields of the download (the first page's header).
enum : std::size_t { kTotalRows = 20, kViewKind = 28, kToken = 32, kZone = 72 };

std::string FirstPageBody(const RealtimeSelection& selection) {
  return BodyWriter()
      .unsigned_integer("zone", selection.zone)
      .unsigned_integer("appIdentityId", selection.appIdentityId)
      .boolean("connections", selection.connections)
      .unsigned_integer("latest", selection.latest)
      .finish();
}

bool MatchesSelection(const std::vector<std::uint8_t>& download, const RealtimeSelection& selection) {
  const std::uint32_t viewKind = selection.connections ? 4 : 2;
  return LoadLe<std::uint32_t>(download.data(), kZone) == selection.zone &&
         LoadLe<std::uint32_t>(download.data(), kViewKind) == viewKind;
}

std::size_t RowsHeld(const std::vector<std::uint8_t>& download) {
  return (download.size() - realtime::kSnapshotHeaderSize) / realtime::kSnapshotRowSize;
}

}  // namespace

CommandOutcome download_realtime_snapshot(ServiceRequests& service, const RealtimeSelection& selection) {
  std::vector<std::uint8_t> download;
  std::string body = FirstPageBody(selection);
  for (;;) {
    Result<ServiceFrame, std::string> page = service.send_request(kSnapshotMethod, body);
    if (!page.ok()) return CommandOutcome::Failure(std::move(page.error()));
    if (auto invalid = realtime::append_snapshot_chunk(download, page.value().rawPayload)) {
      return CommandOutcome::Failure(std::move(*invalid));
    }
    if (!MatchesSelection(download, selection)) return CommandOutcome::Failure(kRealtimeSelectionChanged);
    const std::size_t rows = RowsHeld(download);
    if (rows == LoadLe<std::uint32_t>(download.data(), kTotalRows)) break;
    body = BodyWriter()
               .unsigned_integer("token", LoadLe<std::uint64_t>(download.data(), kToken))
               .unsigned_integer("offset", rows)
               .finish();
  }
  Result<std::vector<std::uint8_t>, std::string> snapshot = realtime::decode_realtime_snapshot(std::move(download));
  if (!snapshot.ok()) return CommandOutcome::Failure(std::move(snapshot.error()));
  return CommandOutcome::Binary(std::move(snapshot.value()));
}

}  // namespace quill::ui_lib::commands
