// The joined view of one application with its metadata row and its
// identity, and the resolver's work item. Records own their strings and are
// copied and moved as values.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

// What an application's files or package say of it: the names, version texts
// and package identity of its metadata row.
struct AppMetadataTexts {
  std::string displayName;
  std::string productName;
  std::string companyName;
  std::string description;
  std::string fileVersion;
  std::string originalFileName;
  std::string packageFamilyName;
  std::string packageFullName;
  std::string publisherName;
  std::string aumid;
};

struct AppMetadataRecord : AppMetadataTexts {
  std::int64_t appId = 0;
  std::int64_t appIdentityId = 0;
  std::u16string sid;
  std::u16string path;
  std::string sidType;
  std::string identityKind;  // empty without an identity row
  std::string identityKey;
  std::int64_t memberCount = 1;
  std::string serviceDisplayName;
  std::string iconToken;
  std::string metadataStatus = "pending";
  std::string source;
  std::string sourceFingerprint;
  std::string lastError;
  std::string signatureStatus = "notChecked";
  std::string signatureSigner;
  std::string signatureMessage;
  std::u16string containingFolder;
  std::int64_t createdTime = 0;
  std::int64_t updatedTime = 0;
  std::int64_t executableCheckedTime = 0;
  std::int64_t signatureCheckedTime = 0;
  std::int64_t metadataUpdatedTime = 0;
  std::int64_t iconUpdatedTime = 0;
  std::int64_t metadataRevision = 0;
  std::int64_t iconRevision = 0;
  bool executableExists = false;

  // Replaces signatureStatus by NormalizeSignatureStatus(path, status); for
  // "notApplicable" and "notChecked" also clears the signer, the message and
  // the check time, so no unverified program shows a signer.
  void NormalizeSignature();
};

// The name the desktop program shows: the first non-empty of displayName,
// productName and description, else the last component of the path.
std::string AppDisplayName(const AppMetadataRecord& record);

// One element of the resolver's work queue.
struct AppMetadataWorkItem {
  std::int64_t appId = 0;
  std::u16string sid;
  std::u16string path;
  std::string sidType;
  std::string iconToken;
  std::string sourceFingerprint;
  std::string signatureStatus = "notChecked";
  std::string signatureSigner;
  std::string signatureMessage;
  std::int64_t metadataUpdatedTime = 0;
  std::int64_t metadataRevision = 0;
  std::int64_t iconRevision = 0;
  std::int64_t signatureCheckedTime = 0;
};

}  // namespace quill
