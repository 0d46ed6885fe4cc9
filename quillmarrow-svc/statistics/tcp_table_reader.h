// The machine's TCP table of one family with owner modules (all states,
// unsorted), read with the growing-buffer protocol of the platform.
#pragma once

#include <optional>
#include <vector>

#include "platform/tcp_tables.h"

namespace quill {

// The rows, or nothing when the table cannot be read: an error other than a
// too small buffer, a needed size above 16 MiB, an empty table buffer, or
// four calls without success.
std::optional<std::vector<platform::TcpRowOwnerModule>> ReadTcp4Table();
std::optional<std::vector<platform::Tcp6RowOwnerModule>> ReadTcp6Table();

}  // namespace quill
