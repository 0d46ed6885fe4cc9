// RoInitialize and RoUninitialize: the Windows Runtime on the calling
// thread. The multithreaded kind enters the same apartment as
// CoInitializeEx(ComApartment::Multithreaded) (platform/wmi.h), so a thread
// already in the single-threaded apartment gets RPC_E_CHANGED_MODE.
#pragma once

#include "platform/status.h"

namespace quill::platform {

enum class RoInitType { SingleThreaded = 0, Multithreaded = 1 };

// S_OK the first time on a thread, S_FALSE again in the same apartment,
// RPC_E_CHANGED_MODE in the other. Each success needs its RoUninitialize.
HRESULT RoInitialize(RoInitType type);
void RoUninitialize();

}  // namespace quill::platform
