// The "router." requests on a started monitor over a throw-away database and
// a machine without routers: the first byte picks the method, the rest is
// the parameter text. A request answers JSON or throws a standard exception
// with a message; nothing else leaves it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "database/app_db.h"
#include "platform/json_object.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "router_watch/router_monitor.h"

namespace {

constexpr std::string_view kMethods[] = {
    "router.status", "router.configure", "router.mac_notifications", "router.accept", "router.check",
    "router.forget", "router.detection", "router.Status",            "router.",       "router.statusx",
};

struct World {
  quill::platform::TestMachine machine;
  quill::AppDb db{u"C:\\ProgramData\\Tallowmere\\Quillmarrow"};
  quill::RouterMonitor monitor;

  World() {
    db.Open();
    monitor.Start(db, [] {});
  }
};

World& TheWorld() {
  static World* world = new World();  // left running for the process's life
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view method = kMethods[data[0] % std::size(kMethods)];
  const std::string_view parameters(reinterpret_cast<const char*>(data + 1), size - 1);
  World& world = TheWorld();
  std::string reply;
  try {
    reply = world.monitor.HandleRequest(method, parameters);
  } catch (const std::exception& error) {
    if (std::string_view(error.what()).empty()) __builtin_trap();
    return 0;
  } catch (...) {
    __builtin_trap();
  }
  if (method == "router.status") {
    const quill::platform::JsonObject status = quill::platform::JsonObject::Parse(quill::platform::Utf8ToUtf16(reply));
    if (!status.HasKey(u"endpoints") || !status.HasKey(u"limitation")) __builtin_trap();
  } else if (reply != "{\"success\":true}") {
    __builtin_trap();
  }
  return 0;
}
