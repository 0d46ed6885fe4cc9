#include "ui/envelope.h"

#include <cstddef>
#include <string_view>

#include "ui/utf8_text.h"

namespace quill::ui {
namespace {

enum class WireType : std::uint8_t { Varint = 0, LengthDelimited = 2 };

enum class Field : std::uint64_t {
  Kind = 1,
  RequestId = 2,
  Success = 3,
  Method = 4,
  Message = 5,
  ProtocolVersion = 6,
  ClientName = 7,
  ServerTimeUnixMs = 8,
};

constexpr std::size_t kMaxVarintBytes = 10;

void AppendVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void AppendTag(std::vector<std::uint8_t>& out, Field field, WireType type) {
  AppendVarint(out, (static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(type));
}

void AppendVarintField(std::vector<std::uint8_t>& out, Field field, std::uint64_t value) {
  if (value == 0) return;
  AppendTag(out, field, WireType::Varint);
  AppendVarint(out, value);
}

void AppendStringField(std::vector<std::uint8_t>& out, Field field, const std::string& text) {
  if (text.empty()) return;
  const std::string valid = ReplaceInvalidUtf8(text);
  AppendTag(out, field, WireType::LengthDelimited);
  AppendVarint(out, valid.size());
  out.insert(out.end(), valid.begin(), valid.end());
}

// Reads from the front of a byte range; every read fails rather than run
// past its end.
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool AtEnd() const { return at_ == bytes_.size(); }

  // The 10th byte may carry only bit 63 of the value.
  EnvelopeDecodeError ReadVarint(std::uint64_t& value) {
    value = 0;
    for (std::size_t index = 0; index < kMaxVarintBytes; ++index) {
      if (AtEnd()) return EnvelopeDecodeError::InvalidVarint;
      const std::uint8_t byte = bytes_[at_++];
      if (index == kMaxVarintBytes - 1 && byte > 1) return EnvelopeDecodeError::VarintOverflow;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
      if ((byte & 0x80) == 0) return EnvelopeDecodeError::None;
    }
    return EnvelopeDecodeError::VarintOverflow;
  }

  EnvelopeDecodeError ReadLengthDelimited(std::string_view& text) {
    std::uint64_t length = 0;
    if (const EnvelopeDecodeError error = ReadVarint(length); error != EnvelopeDecodeError::None) return error;
    if (length > bytes_.size() - at_) return EnvelopeDecodeError::StringTruncated;
    text = std::string_view(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    return EnvelopeDecodeError::None;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

void StoreVarintField(std::uint64_t number, std::uint64_t value, Envelope& envelope) {
  switch (static_cast<Field>(number)) {
    case Field::Kind: envelope.kind = static_cast<std::uint32_t>(value); break;
    case Field::Success: envelope.success = value != 0; break;
    case Field::ProtocolVersion: envelope.protocolVersion = static_cast<std::uint32_t>(value); break;
    case Field::ServerTimeUnixMs: envelope.serverTimeUnixMs = static_cast<std::int64_t>(value); break;
    default: break;  // unknown, or a string field sent as a number
  }
}

std::string* StringFieldOf(std::uint64_t number, Envelope& envelope) {
  switch (static_cast<Field>(number)) {
    case Field::RequestId: return &envelope.requestId;
    case Field::Method: return &envelope.method;
    case Field::Message: return &envelope.message;
    case Field::ClientName: return &envelope.clientName;
    default: return nullptr;  // unknown, or a number field sent as bytes
  }
}

EnvelopeDecodeError ReadField(WireReader& reader, Envelope& envelope, UnknownStringFields unknownStrings) {
  std::uint64_t tag = 0;
  if (const EnvelopeDecodeError error = reader.ReadVarint(tag); error != EnvelopeDecodeError::None) return error;
  const std::uint64_t number = tag >> 3;
  switch (static_cast<WireType>(tag & 7)) {
    case WireType::Varint: {
      std::uint64_t value = 0;
      if (const EnvelopeDecodeError error = reader.ReadVarint(value); error != EnvelopeDecodeError::None) {
        return error;
      }
      StoreVarintField(number, value, envelope);
      return EnvelopeDecodeError::None;
    }
    case WireType::LengthDelimited: {
      std::string_view text;
      if (const EnvelopeDecodeError error = reader.ReadLengthDelimited(text); error != EnvelopeDecodeError::None) {
        return error;
      }
      std::string* field = StringFieldOf(number, envelope);
      if (field == nullptr && unknownStrings == UnknownStringFields::Skip) return EnvelopeDecodeError::None;
      // The peer's protobuf runtime refuses such a string too.
      if (!IsValidUtf8(text)) return EnvelopeDecodeError::NotUtf8;
      if (field != nullptr) field->assign(text);
      return EnvelopeDecodeError::None;
    }
    default:
      return EnvelopeDecodeError::UnsupportedWireType;
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeEnvelope(const Envelope& envelope) {
  std::vector<std::uint8_t> out;
  AppendVarintField(out, Field::Kind, envelope.kind);
  AppendStringField(out, Field::RequestId, envelope.requestId);
  AppendVarintField(out, Field::Success, envelope.success ? 1 : 0);
  AppendStringField(out, Field::Method, envelope.method);
  AppendStringField(out, Field::Message, envelope.message);
  AppendVarintField(out, Field::ProtocolVersion, envelope.protocolVersion);
  AppendStringField(out, Field::ClientName, envelope.clientName);
  AppendVarintField(out, Field::ServerTimeUnixMs, static_cast<std::uint64_t>(envelope.serverTimeUnixMs));
  return out;
}

bool DecodeEnvelope(std::span<const std::uint8_t> bytes, Envelope& envelope) {
  return DecodeEnvelopeChecked(bytes, envelope, UnknownStringFields::Skip) == EnvelopeDecodeError::None;
}

EnvelopeDecodeError DecodeEnvelopeChecked(std::span<const std::uint8_t> bytes, Envelope& envelope,
                                          UnknownStringFields unknownStrings) {
  envelope = Envelope{};
  WireReader reader(bytes);
  while (!reader.AtEnd()) {
    if (const EnvelopeDecodeError error = ReadField(reader, envelope, unknownStrings);
        error != EnvelopeDecodeError::None) {
      return error;
    }
  }
  return EnvelopeDecodeError::None;
}

}  // namespace quill::ui
