#include "router/ssh_host_key_probe.h"

#include <libssh2.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "router/key_fingerprint.h"
#include "router/ssh_host_key_blob.h"

namespace quill {

namespace {

constexpr const char* kHostKeyPreference =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256";

// The library keeps a descriptor for its own blocking waits and restores its
// blocking mode when the session ends; every byte goes through the
// callbacks here instead, so it is given a number that is never an open
// descriptor.
constexpr libssh2_socket_t kNoDescriptor = INT_MAX;

bool StartLibraryOnce() {
  static const bool started = libssh2_init(0) == 0;
  return started;
}

RouterProbeConnection& ConnectionOf(void** abstract) { return **reinterpret_cast<RouterProbeConnection**>(abstract); }

LIBSSH2_RECV_FUNC(ReceiveCallback) {
  (void)socket;
  (void)flags;
  return SshReceive(ConnectionOf(abstract), buffer, length);
}

// Sends through the platform's socket; the library's own send would need a
// host descriptor.
LIBSSH2_SEND_FUNC(SendCallback) {
  (void)socket;
  (void)flags;
  RouterProbeConnection& connection = ConnectionOf(abstract);
  if (connection.Cancelled() || connection.PastDeadline()) return -ECONNRESET;
  const int sent = platform::Send(connection.Socket(), std::span(static_cast<const std::uint8_t*>(buffer), length));
  if (sent >= 0) return sent;
  return platform::LastSocketError() == platform::WSAEWOULDBLOCK ? -EAGAIN : -ECONNRESET;
}

struct SessionFree {
  void operator()(LIBSSH2_SESSION* session) const { libssh2_session_free(session); }
};
using Session = std::unique_ptr<LIBSSH2_SESSION, SessionFree>;

Session OpenSession(RouterProbeConnection& connection) {
  Session session(libssh2_session_init_ex(nullptr, nullptr, nullptr, &connection));
  if (!session) RaiseProbeFailure("sshUnavailable");
  libssh2_session_set_blocking(session.get(), 0);
  if (libssh2_session_method_pref(session.get(), LIBSSH2_METHOD_HOSTKEY, kHostKeyPreference) != 0) {
    RaiseProbeFailure("sshUnavailable");
  }
  libssh2_session_flag(session.get(), LIBSSH2_FLAG_COMPRESS, 0);
  libssh2_session_method_pref(session.get(), LIBSSH2_METHOD_COMP_CS, "none");
  libssh2_session_method_pref(session.get(), LIBSSH2_METHOD_COMP_SC, "none");
  libssh2_session_callback_set(session.get(), LIBSSH2_CALLBACK_RECV, reinterpret_cast<void*>(&ReceiveCallback));
  libssh2_session_callback_set(session.get(), LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&SendCallback));
  return session;
}

void Handshake(RouterProbeConnection& connection, LIBSSH2_SESSION* session) {
  for (;;) {
    const int rc = libssh2_session_handshake(session, kNoDescriptor);
    if (rc == 0) return;
    if (rc != LIBSSH2_ERROR_EAGAIN) RaiseProbeFailure("unsupportedOrIncompleteSsh");
    connection.CheckDeadline();
    const bool forWrite = (libssh2_session_block_directions(session) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
    if (!connection.WaitReady(forWrite)) connection.CheckDeadline();
  }
}

}  // namespace

long SshReceive(RouterProbeConnection& connection, void* buffer, std::size_t length) {
  if (connection.Cancelled() || connection.PastDeadline() || connection.Received() >= kRouterProbeInputLimit) {
    return -ECONNRESET;
  }
  const int got = connection.ReceiveSome(static_cast<std::uint8_t*>(buffer), length);
  if (got > 0) return got;
  if (got < 0 && platform::LastSocketError() == platform::WSAEWOULDBLOCK) return -EAGAIN;
  return -ECONNRESET;
}

void ProbeSshHostKey(RouterProbeConnection& connection, RouterObservation& observation) {
  if (!StartLibraryOnce()) RaiseProbeFailure("sshUnavailable");
  Session session = OpenSession(connection);
  Handshake(connection, session.get());
  connection.CheckDeadline();
  std::size_t length = 0;
  int type = 0;
  const char* key = libssh2_session_hostkey(session.get(), &length, &type);
  if (key == nullptr) RaiseProbeFailure("invalidSshKey");
  const std::span<const std::uint8_t> blob(reinterpret_cast<const std::uint8_t*>(key), length);
  const std::optional<std::string> name = SshHostKeyName(blob);
  if (!name) RaiseProbeFailure("invalidSshKey");
  observation.keyType = *name;
  observation.fingerprint = KeyFingerprint(blob);
  observation.outcome = "verified";
}

}  // namespace quill
