// What the driver and the service agree on in the filtering engine: the keys
// of the shared provider, sublayer and the driver's callouts, and the raw
// context of the filters that invoke the ask callouts.
//
// Raw context (64 bits) of a filter at an ask callout:
//   bits 63..32  tag QUILL_RAW_CONTEXT_TAG (contract version 1)
//   bits 31..16  0
//   bits 15..8   identity scope of a rule filter, 1 to 3 (0 in the bare value)
//   bits  7..0   decision of a rule filter: 1 allow, 2 block (0 in the bare value)
// The bare tag, QUILL_ASK_RAW_CONTEXT, marks an ask filter; every other value
// is a rule filter. The driver refuses filters whose raw context is neither.
#pragma once

#include <cstdint>

#include "platform/guid.h"

// {7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5Axx}: xx 60 provider, 61 sublayer,
// 70..89 callouts.
constexpr quill::platform::Guid QuillKey(std::uint8_t last) {
  return {0x7A3F8C1B, 0x2D5E, 0x4A9B, {0x8C, 0x4F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, last}};
}

inline constexpr quill::platform::Guid QUILL_PROVIDER_KEY = QuillKey(0x60);
inline constexpr quill::platform::Guid QUILL_SUBLAYER_KEY = QuillKey(0x61);
inline constexpr std::uint16_t QUILL_SUBLAYER_WEIGHT = 0xFF00;

// Ask callouts: connect, receive-accept, listen; IPv4 then IPv6 each.
inline constexpr quill::platform::Guid QUILL_CALLOUT_ASK_CONNECT_V4 = QuillKey(0x70);
inline constexpr quill::platform::Guid QUILL_CALLOUT_ASK_CONNECT_V6 = QuillKey(0x71);
inline constexpr quill::platform::Guid QUILL_CALLOUT_ASK_RECV_ACCEPT_V4 = QuillKey(0x72);
inline constexpr quill::platform::Guid QUILL_CALLOUT_ASK_RECV_ACCEPT_V6 = QuillKey(0x73);
inline constexpr quill::platform::Guid QUILL_CALLOUT_ASK_LISTEN_V4 = QuillKey(0x74);
inline constexpr quill::platform::Guid QUILL_CALLOUT_ASK_LISTEN_V6 = QuillKey(0x75);

// Identity scopes (how a rule filter names its application, and what the
// driver reads from a connection's token).
inline constexpr std::uint32_t QUILL_SCOPE_UNRESOLVED = 0;
inline constexpr std::uint32_t QUILL_SCOPE_PATH = 1;
inline constexpr std::uint32_t QUILL_SCOPE_SERVICE = 2;
inline constexpr std::uint32_t QUILL_SCOPE_PACKAGE = 3;

inline constexpr std::uint32_t QUILL_RAW_CONTEXT_TAG = 0x514D5201;
inline constexpr std::uint64_t QUILL_ASK_RAW_CONTEXT = std::uint64_t{QUILL_RAW_CONTEXT_TAG} << 32;
static_assert(QUILL_ASK_RAW_CONTEXT == 0x514D520100000000);

// The raw context of a rule filter with this scope (1 to 3) and decision
// (QUILL_VERDICT_ALLOW 1 or QUILL_VERDICT_BLOCK 2).
constexpr std::uint64_t QuillRuleRawContext(std::uint32_t scope, std::uint32_t decision) {
  return QUILL_ASK_RAW_CONTEXT | (std::uint64_t{scope & 0xFF} << 8) | (decision & 0xFF);
}
static_assert(QuillRuleRawContext(QUILL_SCOPE_SERVICE, 1) == 0x514D520100000201);

// The two halves of a rule filter's raw context.
constexpr std::uint32_t QuillRawContextScope(std::uint64_t rawContext) {
  return static_cast<std::uint32_t>((rawContext >> 8) & 0xFF);
}
constexpr std::uint32_t QuillRawContextDecision(std::uint64_t rawContext) {
  return static_cast<std::uint32_t>(rawContext & 0xFF);
}

// A rule value the driver accepts: the tag, scope at most 3, decision 1 or 2
// and nothing else.
constexpr bool QuillIsWellFormedRuleContext(std::uint64_t rawContext) {
  const std::uint32_t scope = QuillRawContextScope(rawContext);
  const std::uint32_t decision = QuillRawContextDecision(rawContext);
  return scope <= QUILL_SCOPE_PACKAGE && (decision == 1 || decision == 2) &&
         rawContext == QuillRuleRawContext(scope, decision);
}
static_assert(QuillIsWellFormedRuleContext(0x514D520100000201));
static_assert(!QuillIsWellFormedRuleContext(0x514D520100010201));  // bits 31..16
static_assert(!QuillIsWellFormedRuleContext(0x514D520100000401));  // scope 4
static_assert(!QuillIsWellFormedRuleContext(0x514D520100000203));  // decision 3
static_assert(!QuillIsWellFormedRuleContext(QUILL_ASK_RAW_CONTEXT));
