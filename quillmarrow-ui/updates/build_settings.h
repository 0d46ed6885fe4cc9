// Settings of this build of the update function: the channel and processor
// architecture it was built for and the hosts that update addresses may
// name. The hosts lie under the reserved .test domain, so they resolve
// nowhere outside this machine.
#pragma once

#include <cstdint>

#include "updates/update_records.h"

namespace quill::ui_lib::updates {

// This release is a beta build.
inline constexpr UpdateChannel kInstalledChannel = UpdateChannel::Beta;

#if defined(__aarch64__)
inline constexpr char kArchitecture[] = "arm64";
inline constexpr std::uint16_t kInstallerMachine = 0xAA64;  // IMAGE_FILE_MACHINE_ARM64
#else
inline constexpr char kArchitecture[] = "x64";
inline constexpr std::uint16_t kInstallerMachine = 0x8664;  // IMAGE_FILE_MACHINE_AMD64
#endif

// The only host a release-notes address may name.
inline constexpr char kTrustedSiteHost[] = "www.quillmarrow.test";
// The only host an installer address may name.
inline constexpr char kTrustedDownloadHost[] = "downloads.quillmarrow.test";
// The update service; its feed is https://<host>/latest.
inline constexpr char kUpdateHost[] = "updates.quillmarrow.test";
// The organization (2.5.4.10) of the certificate that signs every genuine
// installer.
inline constexpr char kExpectedPublisherOrganization[] = "Tallowmere";

}  // namespace quill::ui_lib::updates
