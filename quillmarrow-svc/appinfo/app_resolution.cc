#include "appinfo/app_resolution.h"

#include <exception>

#include "appinfo/app_names.h"
#include "appinfo/icon_cache.h"
#include "appinfo/icon_tokens.h"
#include "appinfo/package_manifest.h"
#include "appinfo/signature_verification.h"
#include "appinfo/source_fingerprints.h"
#include "appinfo/version_texts.h"
#include "common/executable_path.h"
#include "common/package_version_path.h"
#include "common/text_conversion.h"
#include "database/db_text.h"
#include "platform/windows_path.h"

namespace quill {
namespace {

constexpr std::string_view kNoExecutable = "Executable path is not available.";

AppMetadataWorkItem WithPath(const AppMetadataWorkItem& item, std::u16string path) {
  AppMetadataWorkItem copy = item;
  copy.path = std::move(path);
  return copy;
}

void ApplyCheck(AppMetadataRecord& record, const SignatureCheck& check) {
  record.signatureStatus = check.status;
  record.signatureSigner = check.signer;
  record.signatureMessage = check.message;
}

void ApplyPackageSignature(AppMetadataRecord& record, std::string_view fullName, std::u16string_view userSid,
                           std::int64_t now) {
  if (const std::optional<SignatureCheck> check = VerifyPackageSignature(fullName, userSid)) {
    ApplyCheck(record, *check);
  } else {
    ApplyCheck(record, {"unavailable", "", "The installed package identity is unavailable."});
  }
  record.signatureCheckedTime = now;
}

void ResolveService(const AppMetadataWorkItem& item, const std::u16string& exe, AppMetadataRecord& record) {
  if (!exe.empty()) ReadVersionInfo(exe, record);
  record.source = "service";
  record.serviceDisplayName = WideToUtf8(AccountNameFromSid(item.sid));
  record.displayName =
      record.serviceDisplayName.empty() ? AppDisplayNameFromPath(item.path) : record.serviceDisplayName;
  record.iconToken = !exe.empty() && item.appId > 0 ? BuildAppIconToken(WithPath(item, exe), record) : "default:service";
}

void ResolvePackage(const AppMetadataWorkItem& item, AppMetadataRecord& record, std::int64_t now) {
  record.source = "package";
  const PackagedAppInfo info = GetPackageInfo(item.sid, item.path);
  static_cast<AppMetadataTexts&>(record) = info;
  ApplyPackageSignature(record, info.packageFullName, info.userSid, now);
  if (record.displayName.empty()) {
    record.displayName = info.packageFamilyName.empty() ? AppDisplayNameFromPath(item.path) : info.packageFamilyName;
  }
  if (!info.iconSourcePath.empty()) record.iconToken = BuildAppIconToken(WithPath(item, info.iconSourcePath), record);
}

void ResolvePlainOrPackagePath(const AppMetadataWorkItem& item, const std::u16string& exe, bool checkSignature,
                               AppMetadataRecord& record, std::int64_t now) {
  const PackagedAppInfo context = PackageContextForExecutable(item.path);
  if (context.packageFullName.empty() && context.iconSourcePath.empty()) {
    record.source = "win32";
    record.displayName = AppDisplayNameFromPath(item.path);
    if (!exe.empty()) {
      ReadVersionInfo(exe, record);
      record.sourceFingerprint = FileSourceFingerprint(exe);
      if (!record.productName.empty()) {
        record.displayName = record.productName;
      } else if (!record.description.empty()) {
        record.displayName = record.description;
      }
      record.iconToken = BuildAppIconToken(WithPath(item, exe), record);
    } else {
      record.iconToken = IsCachedAppIconToken(item.iconToken, item.appId) ? item.iconToken : "default:deleted";
      record.lastError = kNoExecutable;
    }
    return;
  }
  record.source = "package-path";
  record.packageFamilyName = context.packageFamilyName;
  record.packageFullName = context.packageFullName;
  if (checkSignature && !context.packageFullName.empty()) {
    ApplyPackageSignature(record, context.packageFullName, u"", now);
  }
  record.displayName = AppDisplayNameFromPath(item.path);
  if (!exe.empty()) {
    record.sourceFingerprint = FileSourceFingerprint(exe);
    ReadVersionInfo(exe, record);
  }
  if (!record.description.empty()) record.displayName = record.description;
  record.iconToken = context.iconSourcePath.empty() ? "default:store"
                                                    : BuildAppIconToken(WithPath(item, context.iconSourcePath), record);
}

}  // namespace

PackagedAppInfo PackageContextForExecutable(std::u16string_view imagePath) {
  PackagedAppInfo context;
  const std::u16string exe = ExecutablePathFromCommandLine(imagePath);
  std::optional<std::u16string> root = exe.empty() ? std::nullopt : FindPackageRoot(exe);
  if (!root) {
    if (const auto newest = FindNewestPackageVersion(StripPathPrefix(imagePath))) root = newest->first;
  }
  if (!root || !IsInstalledPackageRoot(*root)) return context;
  const std::u16string name = platform::WindowsFileName(*root);
  if (const std::optional<std::u16string> family = PackageFamilyNameOf(name)) {
    context.packageFullName = WideToUtf8(name);
    context.packageFamilyName = WideToUtf8(*family);
  }
  if (std::optional<std::u16string> logo = FindPackageLogo(*root, exe.empty() ? imagePath : std::u16string_view(exe))) {
    context.iconSourcePath = std::move(*logo);
  }
  return context;
}

AppMetadataRecord ResolveApp(const AppMetadataWorkItem& workItem, bool checkSignature) {
  const std::int64_t now = UnixTimeNow();
  AppMetadataRecord record;
  record.appId = workItem.appId;
  record.sid = workItem.sid;
  record.path = workItem.path;
  record.sidType = workItem.sidType;
  record.iconToken = DefaultIconTokenFor(workItem);
  record.metadataStatus = "pending";
  record.signatureStatus = workItem.signatureStatus;
  record.signatureSigner = workItem.signatureSigner;
  record.signatureMessage = workItem.signatureMessage;
  record.signatureCheckedTime = workItem.signatureCheckedTime;
  record.metadataUpdatedTime = now;
  record.metadataRevision = workItem.metadataRevision + 1;
  record.iconRevision = workItem.iconRevision;
  record.iconUpdatedTime = workItem.iconRevision == 0 ? now : 0;
  record.sourceFingerprint = AppSourceFingerprint(workItem);

  const std::u16string exe = ExecutablePathFromCommandLine(workItem.path);
  if (!exe.empty()) record.sourceFingerprint = AppSourceFingerprint(workItem.sid, exe, workItem.sidType);
  if (record.sourceFingerprint != workItem.sourceFingerprint) record.signatureStatus = "notChecked";
  record.NormalizeSignature();

  if (!exe.empty()) {
    record.executableExists = true;
    record.executableCheckedTime = now;
    record.containingFolder = platform::WindowsParentPath(exe);
    if (checkSignature) {
      ApplyCheck(record, appinfo::VerifyFileSignature(exe));
      record.signatureCheckedTime = now;
    }
  } else if (workItem.path != u"SYSTEM") {
    record.executableCheckedTime = now;
    ApplyCheck(record, {"unavailable", "", std::string(kNoExecutable)});
    record.signatureCheckedTime = now;
  }

  try {
    if (workItem.path == u"SYSTEM") {
      record.displayName = "System";
      record.description = "Windows kernel and system traffic";
      record.source = "system";
    } else if (workItem.sidType == "service") {
      ResolveService(workItem, exe, record);
    } else if (workItem.sidType == "package") {
      ResolvePackage(workItem, record, now);
    } else {
      ResolvePlainOrPackagePath(workItem, exe, checkSignature, record, now);
    }
  } catch (const std::exception& error) {
    record.metadataStatus = "failed";
    record.lastError = error.what();
    return record;
  }
  record.metadataStatus = "resolved";
  return record;
}

}  // namespace quill
