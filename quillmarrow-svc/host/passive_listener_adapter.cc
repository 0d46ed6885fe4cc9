#include "host/passive_listener_adapter.h"

#include "discovery/passive_discovery_listener.h"

namespace quill {
namespace {

class ListenerAdapter final : public PassiveListener {
 public:
  bool Start(BatchCallback callback) override { return listener_.Start(std::move(callback)); }
  void Stop() override { listener_.Stop(); }
  bool Running() const override { return listener_.Running(); }

 private:
  PassiveDiscoveryListener listener_;
};

}  // namespace

std::unique_ptr<PassiveListener> MakePassiveListener() { return std::make_unique<ListenerAdapter>(); }

}  // namespace quill
