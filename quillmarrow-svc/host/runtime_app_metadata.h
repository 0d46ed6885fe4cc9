// The application metadata resolver in the runtime's slot.
#pragma once

#include <memory>

#include "host/runtime_components.h"

namespace quill {

std::unique_ptr<AppMetadataResolverComponent> MakeAppMetadataResolverComponent();

}  // namespace quill
