// The TLS handshake of a router probe through the platform's Schannel:
// reads the server certificate's public key and checks nothing else.
#pragma once

#include "router/router_probe_connection.h"
#include "router/router_records.h"

namespace quill {

// Fills a verified observation with keyType "spki", the fingerprint of the
// key information and the certificate text, or raises "tlsUnavailable",
// "clientCertificateRequired", "invalidTlsRecord",
// "unsupportedOrIncompleteTls", "missingTlsCertificate", "invalidTlsKey",
// "inputLimit", "incomplete", "cancelled" or "timeout".
void ProbeTlsCertificate(RouterProbeConnection& connection, RouterObservation& observation);

}  // namespace quill
