// Change notifications of the machine's IP configuration:
// NotifyUnicastIpAddressChange, NotifyIpInterfaceChange and
// NotifyRouteChange2 (all address families, no initial notification) and
// CancelMibChangeNotify2.
//
// Simulated: a change of the adapter table (ScopedAdapterTable::Replace,
// also quillhost's setAdapters in its processes) raises the address and
// interface kinds, a change of the route table (ScopedRouteTable::Replace)
// the route kind; a test raises one kind with RaiseNetworkChange. The
// callbacks run on the raising thread, outside every lock of this facility.
// A registration can be made to fail with FailNextNetworkChangeRegistration.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/status.h"

namespace quill::platform {

enum class MibNotificationType : std::uint32_t {
  ParameterChange = 0,
  AddInstance = 1,
  DeleteInstance = 2,
  InitialNotification = 3,
};

enum class NetworkChangeKind { UnicastAddress = 0, Interface = 1, Route = 2 };

// The callback gets the kind of change (the changed row is not modelled).
using NetworkChangeCallback = std::function<void(MibNotificationType)>;

// A registration handle; 0 is none.
using NetworkChangeHandle = std::uint64_t;

// Registers `callback` for changes of `kind`. NO_ERROR with *handle set, or
// the error of an installed fault (ERROR_INVALID_PARAMETER for an empty
// callback or a null handle). Any thread.
Win32Error NotifyNetworkChange(NetworkChangeKind kind, NetworkChangeCallback callback,
                               NetworkChangeHandle* handle);

// Ends a registration and waits until no callback of it runs any more (as
// the platform's cancel does); no callback of it starts after it returned.
// ERROR_INVALID_HANDLE for an unknown handle. Must not be called from the
// registration's own callback.
Win32Error CancelNetworkChangeNotification(NetworkChangeHandle handle);

// Calls the callbacks registered for `kind` with `type`. For the simulated
// machine and tests.
void RaiseNetworkChange(NetworkChangeKind kind,
                        MibNotificationType type = MibNotificationType::ParameterChange);

// The next `count` registrations of `kind` fail with `error`. For tests.
void FailNextNetworkChangeRegistration(NetworkChangeKind kind, Win32Error error,
                                       std::uint32_t count = 1);

// Registrations currently held, of every kind. For tests.
std::size_t NetworkChangeRegistrationCount();

}  // namespace quill::platform
