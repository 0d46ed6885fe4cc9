// Numbers and keys of the filtering engine (the Windows Filtering Platform)
// with the platform's values: layer and condition keys, value and match
// types, action types, object flags, enumeration and subscription flags, and
// the classify rights and flags of the kernel side.
#pragma once

#include <cstdint>

#include "platform/guid.h"

namespace quill::platform {

// Management-layer keys (FWPM_LAYER_*).
inline constexpr Guid FWPM_LAYER_ALE_AUTH_CONNECT_V4{0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
inline constexpr Guid FWPM_LAYER_ALE_AUTH_CONNECT_V6{0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
inline constexpr Guid FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4{0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
inline constexpr Guid FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6{0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};
inline constexpr Guid FWPM_LAYER_ALE_AUTH_LISTEN_V4{0x88bb5dad, 0x76d7, 0x4227, {0x9c, 0x71, 0xdf, 0x0a, 0x3e, 0xd7, 0xbe, 0x7e}};
inline constexpr Guid FWPM_LAYER_ALE_AUTH_LISTEN_V6{0x7ac9de24, 0x17dd, 0x4814, {0xb4, 0xbd, 0xa9, 0xfb, 0xc9, 0x5a, 0x32, 0x1b}};
inline constexpr Guid FWPM_LAYER_INBOUND_TRANSPORT_V4{0x5926dfc8, 0xe3cf, 0x4426, {0xa2, 0x83, 0xdc, 0x39, 0x3f, 0x5d, 0x0f, 0x9d}};
inline constexpr Guid FWPM_LAYER_INBOUND_TRANSPORT_V6{0x634a869f, 0xfc23, 0x4b90, {0xb0, 0xc1, 0xbf, 0x62, 0x0a, 0x36, 0xae, 0x6f}};
inline constexpr Guid FWPM_LAYER_OUTBOUND_TRANSPORT_V4{0x09e61aea, 0xd214, 0x46e2, {0x9b, 0x21, 0xb2, 0x6b, 0x0b, 0x2f, 0x28, 0xc8}};
inline constexpr Guid FWPM_LAYER_OUTBOUND_TRANSPORT_V6{0xe1735bde, 0x013f, 0x4655, {0xb3, 0x51, 0xa4, 0x9e, 0x15, 0x76, 0x2d, 0xf0}};
inline constexpr Guid FWPM_LAYER_INBOUND_TRANSPORT_V4_DISCARD{0xac4a9833, 0xf69d, 0x4648, {0xb2, 0x61, 0x6d, 0xc8, 0x48, 0x35, 0xef, 0x39}};
inline constexpr Guid FWPM_LAYER_INBOUND_TRANSPORT_V6_DISCARD{0x2a6ff955, 0x3b2b, 0x49d2, {0x98, 0x48, 0xad, 0x9d, 0x72, 0xdc, 0xaa, 0xb7}};
inline constexpr Guid FWPM_LAYER_ALE_AUTH_CONNECT_V4_DISCARD{0xd632a801, 0xf5ba, 0x4ad6, {0x96, 0xe3, 0x60, 0x70, 0x17, 0xd9, 0x83, 0x6a}};
inline constexpr Guid FWPM_LAYER_ALE_AUTH_CONNECT_V6_DISCARD{0xc97bc3b8, 0xc9a3, 0x4e33, {0x86, 0x95, 0x8e, 0x17, 0xaa, 0xd4, 0xde, 0x09}};
inline constexpr Guid FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4_DISCARD{0x9eeaa99b, 0xbd22, 0x4227, {0x91, 0x9f, 0x00, 0x73, 0xc6, 0x33, 0x57, 0xb1}};
inline constexpr Guid FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6_DISCARD{0x89455b97, 0xdbe1, 0x453f, {0xa2, 0x24, 0x13, 0xda, 0x89, 0x5a, 0xf3, 0x96}};

// The built-in sublayer that filters without a sublayer key join.
inline constexpr Guid FWPM_SUBLAYER_UNIVERSAL{0xeebecc03, 0xced4, 0x4380, {0x81, 0x9a, 0x27, 0x34, 0x39, 0x7b, 0x2b, 0x9b}};

// Condition field keys (FWPM_CONDITION_*).
inline constexpr Guid FWPM_CONDITION_ALE_APP_ID{0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
inline constexpr Guid FWPM_CONDITION_ALE_USER_ID{0xaf043a0a, 0xb34d, 0x4f86, {0x97, 0x9c, 0xc9, 0x03, 0x71, 0xaf, 0x6e, 0x66}};
inline constexpr Guid FWPM_CONDITION_ALE_PACKAGE_ID{0x71bc78fa, 0xf17c, 0x4997, {0xa6, 0x02, 0x6a, 0xbb, 0x26, 0x1f, 0x35, 0x1c}};
inline constexpr Guid FWPM_CONDITION_FLAGS{0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
inline constexpr Guid FWPM_CONDITION_IP_PROTOCOL{0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
inline constexpr Guid FWPM_CONDITION_IP_LOCAL_ADDRESS{0xd9ee00de, 0xc1ef, 0x4617, {0xbf, 0xe3, 0xff, 0xd8, 0xf5, 0xa0, 0x89, 0x57}};
inline constexpr Guid FWPM_CONDITION_IP_REMOTE_ADDRESS{0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
inline constexpr Guid FWPM_CONDITION_IP_LOCAL_PORT{0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
inline constexpr Guid FWPM_CONDITION_IP_REMOTE_PORT{0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
inline constexpr Guid FWPM_CONDITION_INTERFACE_INDEX{0x667fd755, 0xd695, 0x434a, {0x8a, 0xf5, 0xd3, 0x83, 0x5a, 0x12, 0x59, 0xbc}};
inline constexpr Guid FWPM_CONDITION_SUB_INTERFACE_INDEX{0x0cd42473, 0xd621, 0x4be3, {0xae, 0x8c, 0x72, 0xa3, 0x48, 0xd2, 0x83, 0xe1}};
inline constexpr Guid FWPM_CONDITION_COMPARTMENT_ID{0x35a791ab, 0x04ac, 0x4ff2, {0xa6, 0xbb, 0xda, 0x6c, 0xfa, 0xc7, 0x18, 0x06}};
inline constexpr Guid FWPM_CONDITION_DIRECTION{0x8784c146, 0xca97, 0x44d6, {0x9f, 0xd1, 0x19, 0xfb, 0x18, 0x40, 0xcb, 0xf7}};
inline constexpr Guid FWPM_CONDITION_ALE_REAUTH_REASON{0xb482d227, 0x1979, 0x4a98, {0x80, 0x44, 0x18, 0xbb, 0xe6, 0x23, 0x75, 0x42}};

// FWP_DATA_TYPE.
enum class FwpDataType : std::uint32_t {
  Empty = 0,                    // FWP_EMPTY
  Uint8 = 1,                    // FWP_UINT8
  Uint16 = 2,                   // FWP_UINT16
  Uint32 = 3,                   // FWP_UINT32
  Uint64 = 4,                   // FWP_UINT64
  ByteArray16 = 11,             // FWP_BYTE_ARRAY16_TYPE (an IPv6 address, in `bytes`)
  ByteBlob = 12,                // FWP_BYTE_BLOB_TYPE
  Sid = 13,                     // FWP_SID
  SecurityDescriptor = 14,      // FWP_SECURITY_DESCRIPTOR_TYPE
  TokenAccessInformation = 16,  // FWP_TOKEN_ACCESS_INFORMATION_TYPE (incoming values only)
};

// FWP_MATCH_TYPE.
enum class FwpMatchType : std::uint32_t {
  Equal = 0,
  Greater = 1,
  Less = 2,
  GreaterOrEqual = 3,
  LessOrEqual = 4,
  Range = 5,
  FlagsAllSet = 6,
  FlagsAnySet = 7,
  FlagsNoneSet = 8,
  EqualCaseInsensitive = 9,
  NotEqual = 10,
};

// Action types (FWP_ACTION_*).
inline constexpr std::uint32_t FWP_ACTION_FLAG_TERMINATING = 0x00001000;
inline constexpr std::uint32_t FWP_ACTION_FLAG_NON_TERMINATING = 0x00002000;
inline constexpr std::uint32_t FWP_ACTION_FLAG_CALLOUT = 0x00004000;
inline constexpr std::uint32_t FWP_ACTION_BLOCK = 0x0001 | FWP_ACTION_FLAG_TERMINATING;
inline constexpr std::uint32_t FWP_ACTION_PERMIT = 0x0002 | FWP_ACTION_FLAG_TERMINATING;
inline constexpr std::uint32_t FWP_ACTION_CALLOUT_TERMINATING = 0x0003 | FWP_ACTION_FLAG_CALLOUT | FWP_ACTION_FLAG_TERMINATING;
inline constexpr std::uint32_t FWP_ACTION_CALLOUT_INSPECTION = 0x0004 | FWP_ACTION_FLAG_CALLOUT | FWP_ACTION_FLAG_NON_TERMINATING;
inline constexpr std::uint32_t FWP_ACTION_CALLOUT_UNKNOWN = 0x0005 | FWP_ACTION_FLAG_CALLOUT;
inline constexpr std::uint32_t FWP_ACTION_CONTINUE = 0x0006 | FWP_ACTION_FLAG_NON_TERMINATING;
inline constexpr std::uint32_t FWP_ACTION_NONE = 0x0007;
inline constexpr std::uint32_t FWP_ACTION_NONE_NO_MATCH = 0x0008;
static_assert(FWP_ACTION_CALLOUT_UNKNOWN == 0x4005 && FWP_ACTION_CALLOUT_INSPECTION == 0x6004);

// Object flags.
inline constexpr std::uint32_t FWPM_PROVIDER_FLAG_PERSISTENT = 0x00000001;
inline constexpr std::uint32_t FWPM_SUBLAYER_FLAG_PERSISTENT = 0x00000001;
inline constexpr std::uint32_t FWPM_CALLOUT_FLAG_PERSISTENT = 0x00010000;
inline constexpr std::uint32_t FWPM_FILTER_FLAG_PERSISTENT = 0x00000001;
inline constexpr std::uint32_t FWPM_FILTER_FLAG_BOOTTIME = 0x00000002;
inline constexpr std::uint32_t FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT = 0x00000008;
inline constexpr std::uint32_t FWPM_FILTER_FLAG_PERMIT_IF_CALLOUT_UNREGISTERED = 0x00000010;
inline constexpr std::uint32_t FWPM_FILTER_FLAG_DISABLED = 0x00000020;
inline constexpr std::uint32_t FWPM_SESSION_FLAG_DYNAMIC = 0x00000001;

// Values of the FLAGS condition at the authorization layers.
inline constexpr std::uint32_t FWP_CONDITION_FLAG_IS_LOOPBACK = 0x00000001;
inline constexpr std::uint32_t FWP_CONDITION_FLAG_IS_REAUTHORIZE = 0x00000004;

// ALE_REAUTH_REASON bits: the reauthorization after a pended classify was completed.
inline constexpr std::uint32_t FWP_CONDITION_REAUTHORIZE_REASON_CLASSIFY_COMPLETION = 0x00000010;

// The right an ALE_USER_ID descriptor must grant for the condition to match.
inline constexpr std::uint32_t FWP_ACTRL_MATCH_FILTER = 0x00000001;

// Filter enumeration (FWPM_FILTER_ENUM_TEMPLATE).
inline constexpr std::uint32_t FWP_FILTER_ENUM_FULLY_CONTAINED = 0;
inline constexpr std::uint32_t FWP_FILTER_ENUM_OVERLAPPING = 1;
inline constexpr std::uint32_t FWP_FILTER_ENUM_FLAG_INCLUDE_BOOTTIME = 0x00000008;
inline constexpr std::uint32_t FWP_FILTER_ENUM_FLAG_INCLUDE_DISABLED = 0x00000010;

// Change subscriptions.
inline constexpr std::uint32_t FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_ADD = 0x00000001;
inline constexpr std::uint32_t FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_DELETE = 0x00000002;
enum class FwpmChangeType : std::uint32_t { Add = 1, Delete = 2 };

// Kernel-side classify rights and flags.
inline constexpr std::uint32_t FWPS_RIGHT_ACTION_WRITE = 0x00000001;
inline constexpr std::uint32_t FWPS_CLASSIFY_OUT_FLAG_ABSORB = 0x00000001;
inline constexpr std::uint32_t FWPS_FILTER_FLAG_CLEAR_ACTION_RIGHT = 0x00000001;

// The engine's service state (FwpmBfeStateGet0).
inline constexpr std::uint32_t FWPM_SERVICE_STOPPED = 0;
inline constexpr std::uint32_t FWPM_SERVICE_START_PENDING = 1;
inline constexpr std::uint32_t FWPM_SERVICE_STOP_PENDING = 2;
inline constexpr std::uint32_t FWPM_SERVICE_RUNNING = 3;

}  // namespace quill::platform
