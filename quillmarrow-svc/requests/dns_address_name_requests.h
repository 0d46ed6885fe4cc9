// The dispatcher's operations of the address-name requests
// ("dns.query_ip_metadata", "dns.lookup_ip_names"), over the runtime's
// database.
#pragma once

#include "requests/ui_method_table.h"

namespace quill {

UiReply DnsQueryIpMetadata(ServiceRuntime& runtime, const ui::Envelope& request);
UiReply DnsLookupIpNames(ServiceRuntime& runtime, const ui::Envelope& request);

}  // namespace quill
