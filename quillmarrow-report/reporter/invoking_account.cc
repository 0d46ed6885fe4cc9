#include "reporter/invoking_account.h"

#include "platform/account_sids.h"
#include "platform/folder_handles.h"

namespace quill::report {

namespace {

bool IsFolderOwnedBy(const std::u16string& path, std::uint32_t uid) {
  platform::FolderHandle folder;
  platform::OpenFileInformation information;
  return platform::FolderHandle::Open(path, folder) == platform::ERROR_SUCCESS &&
         folder.Query(information) == platform::ERROR_SUCCESS && information.ownerUid == uid;
}

}  // namespace

std::optional<std::string> settle_invoking_account(ReporterOptions& options, std::optional<std::uint32_t> requester) {
  if (!options.elevated_relaunch) {
    options.invoking_uid = platform::CurrentProcessUid();
    return std::nullopt;
  }
  if (!requester || !IsFolderOwnedBy(options.invoking_local_app_data, *requester) ||
      !IsFolderOwnedBy(options.invoking_roaming_app_data, *requester)) {
    return std::string("The invoking user's application-data path is invalid.");
  }
  options.invoking_uid = *requester;
  return std::nullopt;
}

}  // namespace quill::report
