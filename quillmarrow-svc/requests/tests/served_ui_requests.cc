// Every runtime the fixtures of this test program make serves the service's
// method table.
#include "host/tests/runtime_fixture.h"
#include "requests/ui_request_dispatch.h"

namespace {

const bool kServesTheMethodTable = (quill::testing::TestUiRequestServer() = &quill::ServeUiRequest, true);

}  // namespace
