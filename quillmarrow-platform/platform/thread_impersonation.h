// ImpersonateAnonymousToken(GetCurrentThread()) and RevertToSelf: whether the
// calling thread acts as the anonymous logon, which the simulated network
// calls (netapi.h) carry as their credential. Per thread.
#pragma once

namespace quill::platform {

bool ImpersonateAnonymousToken();
bool RevertToSelf();
bool ThreadImpersonatesAnonymous();

// Impersonates for its scope.
class ScopedAnonymousImpersonation {
 public:
  ScopedAnonymousImpersonation() { ImpersonateAnonymousToken(); }
  ~ScopedAnonymousImpersonation() { RevertToSelf(); }
  ScopedAnonymousImpersonation(const ScopedAnonymousImpersonation&) = delete;
  ScopedAnonymousImpersonation& operator=(const ScopedAnonymousImpersonation&) = delete;
};

}  // namespace quill::platform
