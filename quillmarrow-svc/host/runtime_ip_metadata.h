// The address-metadata resolver in the runtime's slot, storing into the
// runtime's database from its start on.
#pragma once

#include <memory>

#include "host/runtime_components.h"

namespace quill {

std::unique_ptr<IpMetadataResolverComponent> MakeIpMetadataResolverComponent();

}  // namespace quill
