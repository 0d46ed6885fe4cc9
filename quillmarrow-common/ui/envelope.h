// The envelope that every UI pipe frame carries, and its protobuf (proto3)
// wire encoding, written by hand so both sides share one small codec.
//
// Field numbers and tags on the wire:
//   1 kind              varint  0x08      5 message           bytes  0x2A
//   2 requestId         bytes   0x12      6 protocolVersion   varint 0x30
//   3 success           varint  0x18      7 clientName        bytes  0x3A
//   4 method            bytes   0x22      8 serverTimeUnixMs  varint 0x40
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quill::ui {

enum class EnvelopeKind : std::uint32_t {
  Hello = 1,
  HelloAck = 2,
  Request = 3,
  Response = 4,
  Error = 5,
  Ping = 6,
  Pong = 7,
  Goodbye = 8,
  Event = 9,
};

// `kind` is a plain number so that an envelope of an unknown kind still
// decodes and can be refused by whoever reads it. The strings hold UTF-8.
struct Envelope {
  std::uint32_t kind = 0;
  std::string requestId;
  bool success = false;
  std::string method;
  std::string message;
  std::uint32_t protocolVersion = 0;
  std::string clientName;
  std::int64_t serverTimeUnixMs = 0;

  bool operator==(const Envelope&) const = default;
};

// The proto3 encoding: fields in number order, defaults left out (a fresh
// envelope encodes to no bytes). Each ill-formed UTF-8 sequence in a string
// field is written as U+FFFD, so the bytes are always a valid encoding.
std::vector<std::uint8_t> EncodeEnvelope(const Envelope& envelope);

// Resets `envelope`, then fills it from `bytes`. False when the bytes are
// not a well-formed encoding: a truncated varint or string, a varint longer
// than 10 bytes or above 64 bits, a wire type other than varint and
// length-delimited, or a known string field that is not valid UTF-8. A
// failed decode may leave fields that were read before the fault. Unknown
// fields, and known fields with the other accepted wire type, are skipped; a
// field that occurs twice keeps its last value.
bool DecodeEnvelope(std::span<const std::uint8_t> bytes, Envelope& envelope);

// Why a decode failed, for readers that report the fault.
enum class EnvelopeDecodeError {
  None,
  InvalidVarint,        // a varint or a field's value runs past the end
  VarintOverflow,       // the 10th byte of a varint is 2 or more
  StringTruncated,      // a length-delimited field is longer than what remains
  UnsupportedWireType,  // a wire type other than varint and length-delimited
  NotUtf8,              // a checked length-delimited field is not valid UTF-8
};

// Whether the bytes of length-delimited fields with unknown numbers must be
// valid UTF-8 too (the desktop program's reader) or are skipped unread.
enum class UnknownStringFields { Skip, MustBeUtf8 };

// DecodeEnvelope with the reason of a failure; DecodeEnvelope is this with
// UnknownStringFields::Skip.
EnvelopeDecodeError DecodeEnvelopeChecked(std::span<const std::uint8_t> bytes, Envelope& envelope,
                                          UnknownStringFields unknownStrings);

}  // namespace quill::ui
