// CreateFileW's share modes between the machine's processes, kept as open
// file description locks (F_OFD_SETLK) on two bytes far past any real data,
// so they follow the open file across fork and end with its last close:
//   - every handle with write access holds a read lock on the writer byte;
//   - every handle whose sharing denies writing (and with it deleting and
//     renaming) holds a read lock on the deny byte.
// A handle sets its own byte first and then looks for the other's, so of two
// that race at least one sees the other. Internal to the files facility.
#pragma once

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace quill::platform {

enum class ShareLock { Writer, DenyWrite };

// Takes `kind` on `fd`'s file and checks that no other handle holds the
// opposite one. ERROR_SHARING_VIOLATION when one does; the lock then is not
// held. `fd` must be readable (see OpenLockDescriptor).
Win32Error TakeShareLock(int fd, ShareLock kind);

// Whether a handle other than `fd`'s holds `kind` on `fd`'s file.
bool ShareLockHeld(int fd, ShareLock kind);

// A read-only descriptor of the file that `fd` names (the same inode, also
// for a write-only `fd`), to carry the locks; invalid when it cannot be had.
UniqueFd OpenLockDescriptor(int fd);

// ERROR_SHARING_VIOLATION when the file at the host path is held open with
// sharing that denies deleting; ERROR_SUCCESS otherwise (also when it cannot
// be opened: the caller's own operation reports that).
Win32Error CheckDeleteAllowed(const char* hostPath);

}  // namespace quill::platform
