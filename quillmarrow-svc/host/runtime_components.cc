#include "host/runtime_components.h"

namespace quill {

RuntimeComponents BuildRuntimeComponents() { return {}; }

}  // namespace quill
