#include "host/runtime_components.h"

#include "host/ui_pipe_server_component.h"

namespace quill {

RuntimeComponents BuildRuntimeComponents() {
  RuntimeComponents components;
  components.uiPipeServer = MakeUiPipeServerComponent();
  return components;
}

}  // namespace quill
