#include "requests/dns_address_name_requests.h"

#include "address_metadata/address_name_queries.h"
#include "host/service_runtime.h"
#include "ui/envelope.h"

namespace quill {

UiReply DnsQueryIpMetadata(ServiceRuntime& runtime, const ui::Envelope& request) {
  return UiReply{true, HandleDnsQueryIpMetadata(runtime.Database(), request.message), {}};
}

UiReply DnsLookupIpNames(ServiceRuntime& runtime, const ui::Envelope& request) {
  return UiReply{true, HandleDnsLookupIpNames(runtime.Database(), request.message), {}};
}

}  // namespace quill
