#include "platform/thread_impersonation.h"

namespace quill::platform {
namespace {
thread_local bool tAnonymous = false;
}

bool ImpersonateAnonymousToken() {
  tAnonymous = true;
  return true;
}

bool RevertToSelf() {
  tAnonymous = false;
  return true;
}

bool ThreadImpersonatesAnonymous() { return tAnonymous; }

}  // namespace quill::platform
