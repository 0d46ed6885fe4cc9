#include "platform/windows_runtime.h"

#include "platform/wmi.h"

namespace quill::platform {

HRESULT RoInitialize(RoInitType type) {
  return CoInitializeEx(type == RoInitType::Multithreaded ? ComApartment::Multithreaded
                                                          : ComApartment::SingleThreaded);
}

void RoUninitialize() { CoUninitialize(); }

}  // namespace quill::platform
