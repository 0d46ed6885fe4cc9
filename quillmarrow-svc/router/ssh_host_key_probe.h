// The SSH transport handshake of a router probe: reads the server's host
// key with libssh2 and authenticates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "router/router_probe_connection.h"
#include "router/router_records.h"

namespace quill {

// Fills a verified observation with the host key's type and fingerprint,
// or raises "sshUnavailable", "unsupportedOrIncompleteSsh",
// "invalidSshKey", "cancelled" or "timeout".
void ProbeSshHostKey(RouterProbeConnection& connection, RouterObservation& observation);

// The receive callback of the library for one connection: bytes read, or
// the C library's negated EAGAIN while the socket would block and negated
// ECONNRESET once cancelled, past the deadline, at the input limit or on
// any other socket error (the end of the stream included).
long SshReceive(RouterProbeConnection& connection, void* buffer, std::size_t length);

}  // namespace quill
