#include "database/system_app_identity.h"

namespace quill {

bool IsSystemAppIdentity(const AppMetadataRecord& record) {
  return record.identityKind == "system" || record.path == u"SYSTEM";
}

}  // namespace quill
