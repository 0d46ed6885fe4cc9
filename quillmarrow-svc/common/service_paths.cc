#include "common/service_paths.h"

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/sid.h"
#include "platform/status.h"

namespace quill {

namespace {

using platform::HresultFromWin32;
using platform::PathHandle;
using platform::SecurityDescriptor;
using platform::ThrowHresult;
using platform::Win32Error;

// The platform's path buffers hold 260 characters with the terminator.
constexpr std::size_t kMaxPath = 260;

constexpr std::u16string_view kNotPlainMessage =
    u"Service data path is not a plain directory; refusing to use it";

[[noreturn]] void ThrowWithSystemMessage(Win32Error error) {
  const platform::HRESULT code = HresultFromWin32(error);
  ThrowHresult(code, platform::SystemMessageText(code));
}

std::u16string ForeignFolderMessage(std::u16string_view path) {
  std::u16string message = u"The folder ";
  message += path;
  message +=
      u" is owned by a user account rather than by the system, and it is not empty. Quillmarrow "
      u"will not adopt a folder it cannot trust, because the settings inside decide what is "
      u"allowed on the network. Rename or remove that folder and install again. Its contents are "
      u"recreated.";
  return message;
}

bool IsWellKnownOwner(const platform::Sid& sid) {
  return sid == platform::LocalSystemSid() || sid == platform::BuiltinAdministratorsSid();
}

// Step 3 of EnsureSecureDirectories for one folder; returns the open handle,
// which the caller keeps until both folders are done.
PathHandle SecureOneDirectory(std::u16string_view path, const SecurityDescriptor& descriptor) {
  const Win32Error created = platform::CreateDirectoryWithSecurity(path, descriptor);
  if (created != platform::ERROR_SUCCESS && created != platform::ERROR_ALREADY_EXISTS) {
    ThrowHresult(HresultFromWin32(created), u"Failed to create service data directory");
  }
  PathHandle folder = ServicePaths::OpenPlainDirectory(path);
  if (!ServicePaths::IsOwnedBySystemOrAdministrators(folder)) {
    folder.Close();
    if (platform::RemoveEmptyDirectory(path) != platform::ERROR_SUCCESS) {
      ThrowHresult(platform::E_ACCESSDENIED, ForeignFolderMessage(path));
    }
    const Win32Error recreated = platform::CreateDirectoryWithSecurity(path, descriptor);
    if (recreated != platform::ERROR_SUCCESS) ThrowWithSystemMessage(recreated);
    folder = ServicePaths::OpenPlainDirectory(path);
    if (!ServicePaths::IsOwnedBySystemOrAdministrators(folder)) {
      ThrowHresult(platform::E_ACCESSDENIED,
                   u"A replacement service data directory was still not owned by the system");
    }
  }
  ServicePaths::ApplyDirectorySecurity(folder, descriptor);
  return folder;
}

bool DescriptorMatches(const SecurityDescriptor& current, const SecurityDescriptor& wanted) {
  return current.daclProtected && current.owner && current.owner == wanted.owner &&
         current.daclPresent && wanted.daclPresent && current.dacl == wanted.dacl;
}

}  // namespace

std::u16string ServicePaths::GetDataDirectory() {
  const std::optional<std::u16string> programData = platform::GetEnvironmentVariable(u"ProgramData");
  if (!programData || programData->empty() || programData->size() >= kMaxPath) {
    ThrowHresult(HresultFromWin32(platform::ERROR_PATH_NOT_FOUND),
                 u"ProgramData is unavailable; refusing an alternate service data location");
  }
  std::u16string path = *programData;
  if (path.back() != u'\\') path += u'\\';
  path += u"Tallowmere\\Quillmarrow";
  return path;
}

std::u16string ServicePaths::GetMakerDirectory() {
  std::u16string data = GetDataDirectory();
  data.resize(data.rfind(u'\\'));
  return data;
}

void ServicePaths::EnsureSecureDirectories(std::u16string_view makerFolder,
                                           std::u16string_view dataFolder) {
  SecurityDescriptor descriptor;
  const Win32Error built = platform::SecurityDescriptorFromSddl(kDirectorySddl, descriptor);
  if (built != platform::ERROR_SUCCESS) ThrowWithSystemMessage(built);

  // Both handles stay open until the data folder is done.
  const PathHandle maker = SecureOneDirectory(makerFolder, descriptor);
  const PathHandle data = SecureOneDirectory(dataFolder, descriptor);
}

PathHandle ServicePaths::OpenPlainDirectory(std::u16string_view path) {
  PathHandle folder;
  const Win32Error opened = platform::OpenWithoutFollowing(path, folder);
  if (opened != platform::ERROR_SUCCESS) ThrowWithSystemMessage(opened);
  std::uint32_t attributes = 0;
  const Win32Error queried = platform::QueryAttributes(folder, attributes);
  if (queried != platform::ERROR_SUCCESS) ThrowWithSystemMessage(queried);
  if ((attributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ThrowHresult(platform::E_ACCESSDENIED, kNotPlainMessage);
  }
  return folder;
}

bool ServicePaths::IsOwnedBySystemOrAdministrators(const PathHandle& folder) {
  SecurityDescriptor current;
  if (platform::QuerySecurity(folder, current) != platform::ERROR_SUCCESS) return false;
  return current.owner && IsWellKnownOwner(*current.owner);
}

void ServicePaths::ApplyDirectorySecurity(const PathHandle& folder,
                                          const SecurityDescriptor& descriptor) {
  SecurityDescriptor current;
  const Win32Error read = platform::QuerySecurity(folder, current);
  if (read != platform::ERROR_SUCCESS) {
    ThrowHresult(HresultFromWin32(read), u"Failed to read service data directory security");
  }
  if (DescriptorMatches(current, descriptor)) return;
  if (!descriptor.daclPresent || !descriptor.owner) {
    ThrowWithSystemMessage(platform::ERROR_INVALID_SECURITY_DESCR);
  }
  const Win32Error set = platform::SetOwnerAndProtectedDacl(folder, *descriptor.owner, descriptor.dacl);
  if (set != platform::ERROR_SUCCESS) {
    ThrowHresult(HresultFromWin32(set), u"Failed to secure service data directory ACL");
  }
}

}  // namespace quill
