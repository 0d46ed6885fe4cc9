// What a hostile service sends the desktop program's client: a stream of UI
// frames through the client's frame reader, or the pages of a realtime
// snapshot through its assembler (the first byte chooses). Every frame read
// keeps the limits and its header's type; every assembled snapshot keeps its
// layout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "realtime/snapshot_assembly.h"
#include "service_client/frame_codec.h"
#include "service_client/overview_payload.h"
#include "ui/frame_header.h"
#include "ui/utf8_text.h"

namespace {

namespace ui_lib = quill::ui_lib;
using quill::fuzz::Check;

void ReadFrames(std::span<const std::uint8_t> stream) {
  std::size_t at = 0;
  const ui_lib::service_client::ExactReader read = [&](std::uint8_t* buffer,
                                                       std::size_t length) -> std::optional<ui_lib::IoError> {
    if (length > stream.size() - at) return ui_lib::MakeIoError(ui_lib::IoErrorKind::UnexpectedEnd, "pipe closed");
    if (length != 0) std::memcpy(buffer, stream.data() + at, length);
    at += length;
    return std::nullopt;
  };
  for (;;) {
    auto frame = ui_lib::service_client::read_frame_from(read);
    if (!frame.ok()) return;
    const quill::ui::Envelope& envelope = frame.value().envelope;
    Check(frame.value().rawPayload.size() <= quill::ui::kMaxRawPayloadBytes);
    Check(envelope.kind <= 0xFFFF);
    Check(quill::ui::IsValidUtf8(envelope.requestId) && quill::ui::IsValidUtf8(envelope.message));
    ui_lib::service_client::validate_overview_payload(frame.value().rawPayload);
  }
}

void AssembleSnapshot(std::span<const std::uint8_t> input) {
  // Pages as a u16 length and its bytes; a short page is the first kind of fault.
  std::vector<std::uint8_t> download;
  while (input.size() >= 2) {
    const std::size_t length = std::min<std::size_t>(input[0] | input[1] << 8, input.size() - 2);
    const std::size_t before = download.size();
    const bool appended = !ui_lib::realtime::append_snapshot_chunk(download, input.subspan(2, length));
    if (!appended) Check(download.size() == before);
    input = input.subspan(2 + length);
  }
  if (download.empty()) return;
  Check((download.size() - ui_lib::realtime::kSnapshotHeaderSize) % ui_lib::realtime::kSnapshotRowSize == 0);
  auto snapshot = ui_lib::realtime::decode_realtime_snapshot(std::move(download));
  if (!snapshot.ok()) return;
  const std::vector<std::uint8_t>& bytes = snapshot.value();
  std::uint32_t rows = 0;
  std::memcpy(&rows, bytes.data() + 16, sizeof rows);
  Check(bytes.size() == ui_lib::realtime::kSnapshotHeaderSize + ui_lib::realtime::kSnapshotRowSize * std::size_t{rows});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (data[0] & 1) {
    AssembleSnapshot(rest);
  } else {
    ReadFrames(rest);
  }
  return 0;
}
