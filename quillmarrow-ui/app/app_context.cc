#include "app/app_context.h"

namespace quill::ui_lib {

AppContext build_app_context() {
  AppContext context;
  context.files = embedded_files();
  context.contentSecurityPolicy = content_security_policy(embedded_script_hashes());
  return context;
}

}  // namespace quill::ui_lib
