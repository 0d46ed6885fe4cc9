// A device connection of quillhost's socket (host_protocol.md, "Device
// handles"): the connection that sent openDevice is one open handle on the
// stand-in kernel's I/O manager, opened for the peer's account. Its requests
// go to the driver and their completions come back as they happen, so a
// request the driver parks does not hold up the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/host_protocol.h"
#include "platform/kernel_security.h"

namespace quill::host {

// The kernel's caller identity of a host account: LocalSystem (with the
// Administrators group) for root, else the account's user SID with Users,
// Everyone and Authenticated Users.
platform::kernel::CallerIdentity CallerIdentityOfAccount(std::uint32_t uid);

// Answers the openDevice request `open` and, when the open succeeded, serves
// the handle until the peer closes the connection or breaks the protocol;
// then closes the file. `write` sends one frame and may be called from any
// thread, also after this returns (it must then fail quietly).
// `identityContract`, when given, answers GET_IDENTITY_CONTRACT in place of
// the driver (a scenario playing another driver build).
void ServeDeviceConnection(int socket, platform::host_protocol::FrameReader& reader,
                           const nlohmann::json& open, const platform::kernel::CallerIdentity& caller,
                           const std::function<bool(const nlohmann::json&)>& write,
                           std::optional<std::uint32_t> identityContract = std::nullopt);

}  // namespace quill::host
