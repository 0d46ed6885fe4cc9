#include "common/ptr_lookup.h"

#include <fmt/format.h>

#include <memory>

#include "platform/dns_query.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace quill {
namespace {

namespace pf = platform;

constexpr std::uint32_t kWaitStepMs = 250;

// What the completion routine hands back. The caller and the completion
// each own it, so neither outlives the other's use of it.
struct PendingLookup {
  pf::Event done{pf::EventReset::Manual};
  std::u16string name;
};

void OnLookupDone(void* context, pf::DnsQueryResult* result) {
  const std::unique_ptr<std::shared_ptr<PendingLookup>> owner(static_cast<std::shared_ptr<PendingLookup>*>(context));
  PendingLookup& pending = **owner;
  if (result->queryStatus == pf::ERROR_SUCCESS) {
    for (const pf::DnsRecord& record : result->queryRecords) {
      if (record.type == pf::DNS_TYPE_PTR && !record.ptrNameHost.empty()) {
        pending.name = record.ptrNameHost;
        break;
      }
    }
  }
  pending.done.Set();
}

}  // namespace

std::string BuildReverseLookupName(std::int32_t family, std::span<const std::uint8_t, 16> address) {
  std::string name;
  if (family == 4) {
    for (int i = 3; i >= 0; --i) name += fmt::format("{}.", address[i]);
    return name + "in-addr.arpa";
  }
  if (family != 6) return name;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 15; i >= 0; --i) {
    name += kHex[address[i] & 0x0F];
    name += '.';
    name += kHex[address[i] >> 4];
    name += '.';
  }
  return name + "ip6.arpa";
}

std::u16string QueryPtrName(std::int32_t family, std::span<const std::uint8_t, 16> address,
                            const std::function<bool()>& cancel) {
  const std::string owner = BuildReverseLookupName(family, address);
  if (owner.empty()) return {};
  auto shared = std::make_shared<PendingLookup>();
  PendingLookup& pending = *shared;
  pf::DnsQueryRequest request;
  request.queryName = pf::Utf8ToUtf16(owner);
  request.queryType = pf::DNS_TYPE_PTR;
  request.queryOptions = pf::DNS_QUERY_STANDARD;
  request.completionRoutine = &OnLookupDone;
  auto completionOwner = std::make_unique<std::shared_ptr<PendingLookup>>(shared);
  request.queryContext = completionOwner.get();
  pf::DnsQueryCancel cancelHandle;
  pf::DnsQueryResult unused;
  if (pf::DnsQueryEx(request, &unused, &cancelHandle) != pf::DNS_REQUEST_PENDING) return {};
  completionOwner.release();  // the completion's now
  for (;;) {
    const std::uint32_t waited = pf::WaitForEvent(pending.done, kWaitStepMs);
    if (waited == pf::WAIT_OBJECT_0) break;
    if (waited != pf::WAIT_TIMEOUT || (cancel && cancel())) {
      pf::DnsCancelQuery(&cancelHandle);
      pf::WaitForEvent(pending.done, pf::INFINITE);
      return {};
    }
  }
  return pending.name;
}

}  // namespace quill
