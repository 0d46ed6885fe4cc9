// DnsQueryEx / DnsCancelQuery: asynchronous name queries of the machine's
// DNS client, as far as reverse lookups need them.
//
// Real: the query goes over UDP to the DNS servers the machine's adapters
// name (GetAdaptersAddresses, platform/ip_adapters.h; a server's port comes
// with it, 53 when unset), from a thread of its own. The stand-in sends only
// to loopback servers (127.0.0.0/8, ::1); any other server of the table is
// passed over, and a machine without a loopback server fails the query with
// DNS_ERROR_NO_DNS_SERVERS. Every server is asked at once and again after
// 1 s; after 3 s without an answer the query completes with ERROR_TIMEOUT.
// A reply is taken only from the server asked, with the query's id and
// question; a malformed one completes the query with DNS_ERROR_BAD_PACKET.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

inline constexpr Win32Error DNS_ERROR_RCODE_SERVER_FAILURE = 9002;
inline constexpr Win32Error DNS_ERROR_RCODE_NAME_ERROR = 9003;
inline constexpr Win32Error DNS_ERROR_RCODE_REFUSED = 9005;
inline constexpr Win32Error DNS_INFO_NO_RECORDS = 9501;
inline constexpr Win32Error DNS_ERROR_BAD_PACKET = 9502;
inline constexpr Win32Error DNS_REQUEST_PENDING = 9506;
inline constexpr Win32Error DNS_ERROR_INVALID_NAME = 123;
inline constexpr Win32Error DNS_ERROR_NO_DNS_SERVERS = 9852;

inline constexpr std::uint16_t DNS_TYPE_A = 1;
inline constexpr std::uint16_t DNS_TYPE_CNAME = 5;
inline constexpr std::uint16_t DNS_TYPE_PTR = 12;
inline constexpr std::uint16_t DNS_TYPE_AAAA = 28;

inline constexpr std::uint64_t DNS_QUERY_STANDARD = 0;
inline constexpr std::uint64_t DNS_QUERY_NO_WIRE_QUERY = 0x10;
inline constexpr std::uint32_t DNS_QUERY_REQUEST_VERSION1 = 1;

// One record of a result (DNS_RECORD); texts in UTF-16 as the platform
// gives them, in the presentation form of platform/dns_wire.h.
struct DnsRecord {
  std::u16string name;
  std::uint16_t type = 0;
  std::uint32_t ttl = 0;
  std::u16string ptrNameHost;  // PTR records
};

// DNS_QUERY_RESULT. The record list is owned by the result (what DnsFree
// releases on the platform).
struct DnsQueryResult {
  std::uint32_t version = DNS_QUERY_REQUEST_VERSION1;
  Win32Error queryStatus = ERROR_SUCCESS;
  std::uint64_t queryOptions = 0;
  std::vector<DnsRecord> queryRecords;
};

// Called once on the query's thread with the result, which lives for the
// call.
using DnsQueryCompletionRoutine = void (*)(void* queryContext, DnsQueryResult* result);

// DNS_QUERY_REQUEST version 1 without a server list (the machine's servers).
struct DnsQueryRequest {
  std::uint32_t version = DNS_QUERY_REQUEST_VERSION1;
  std::u16string queryName;
  std::uint16_t queryType = 0;
  std::uint64_t queryOptions = DNS_QUERY_STANDARD;
  std::uint32_t interfaceIndex = 0;  // 0: any
  DnsQueryCompletionRoutine completionRoutine = nullptr;
  void* queryContext = nullptr;
};

// DNS_QUERY_CANCEL: filled by DnsQueryEx, handed to DnsCancelQuery.
class DnsQueryCancel {
 public:
  struct State;
  std::shared_ptr<State> state;
};

// Starts the query and returns DNS_REQUEST_PENDING; the completion routine
// then runs exactly once. Only the asynchronous form exists here: a request
// without a completion routine, of another version or with a name that is
// not dotted ASCII of valid labels is refused at once (ERROR_INVALID_PARAMETER
// or DNS_ERROR_INVALID_NAME) and the routine is not called. The result is
// ERROR_SUCCESS with the answer records, DNS_ERROR_RCODE_NAME_ERROR (no such
// name), DNS_INFO_NO_RECORDS (a reply without records of the type), another
// DNS_ERROR_RCODE_* for the reply's code, or one of the failures above.
// `result` is not used (the synchronous form's). Any thread.
Win32Error DnsQueryEx(const DnsQueryRequest& request, DnsQueryResult* result, DnsQueryCancel* cancel);

// Ends a pending query soon: its completion runs with ERROR_CANCELLED unless
// it completed already. ERROR_INVALID_PARAMETER for a handle DnsQueryEx did
// not fill. Any thread, also while the completion runs.
Win32Error DnsCancelQuery(DnsQueryCancel* cancel);

}  // namespace quill::platform
