// For tests only (library quill_platform_testing): code-signing identities
// made with the openssl command-line tool, and signatures of files as
// platform/code_signature.h reads them.
//
// Create makes, in its folder: a trusted root "CN=Quill Test Root,
// O=Quill Test", a second root "CN=Quill Other Root, O=Quill Test" that no
// trust store holds, a third root "CN=Quill Second Root, O=Quill Test" that
// InstallSecondRoot trusts, and the leaves of the Signer list, each with
// the subject "CN=Tallowmere Ltd, O=Tallowmere" unless said otherwise and an
// EC P-256 key. Fixed dates, so that a test clock can move around them:
// roots valid 2020-01-01 to 2050-01-01, leaves 2020-01-01 to 2049-12-31 unless said otherwise; the
// trusted root's CRL was issued 2020-01-01 and is due again 2040-01-01.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quill::platform {

enum class Signer {
  Leaf1,          // from the trusted root, serial 0x8A1B2C3D01
  Leaf2,          // from the trusted root, serial 0x8A1B2C3D02
  Expired,        // from the trusted root, valid 2020-01-01 to 2021-01-01 only
  Revoked,        // from the trusted root, listed in its CRL
  Untrusted,      // from the second root, serial 0x8A1B2C3D01; the signature carries that root
  UnknownIssuer,  // the Untrusted leaf, in a signature that carries no other certificate
  OtherOrganization,  // from the trusted root, "CN=Tallowmere Ltd, O=tallowmere"
  NoOrganization,     // from the trusted root, "CN=Tallowmere Ltd" without an organization
  SecondRoot,         // "CN=Tallowmere Ltd, O=Tallowmere" from a third root, "CN=Quill Second Root, O=Quill Test"
};

enum class WithCrl : bool { No, Yes };

class TestSigners {
 public:
  // Makes the roots, the leaves and the CRL in `hostFolder` (created when
  // missing; the caller removes it). Throws std::runtime_error naming the
  // openssl step that failed, with its output.
  static TestSigners Create(const std::string& hostFolder);
  // The identities that Create made in `hostFolder` before, unchanged.
  static TestSigners Open(const std::string& hostFolder) { return TestSigners(hostFolder); }

  // Writes `<file>.p7s` beside the file: the detached DER CMS signature of
  // the signer over the file's bytes (SHA-256). The file is a Windows path
  // of the current volume table, or a host path. Throws std::runtime_error.
  void Sign(std::u16string_view windowsPath, Signer signer) const;
  void SignHostFile(const std::string& hostPath, Signer signer) const;

  // Makes the machine at `machineRoot` trust the trusted root
  // (trust/roots/quill-test-root.pem) and, with WithCrl::Yes, hold its CRL
  // (trust/crl/quill-test-root.pem); WithCrl::No removes that CRL.
  void InstallTrustStore(const std::string& machineRoot, WithCrl withCrl) const;

  // Makes the machine also trust the third root and hold its (empty) CRL.
  void InstallSecondRoot(const std::string& machineRoot) const;

  // The signer's PEM certificate and PEM private key, for tests that build
  // other signatures themselves.
  std::string CertificatePath(Signer signer) const;
  std::string KeyPath(Signer signer) const;

 private:
  explicit TestSigners(std::string folder) : folder_(std::move(folder)) {}

  std::string folder_;
};

}  // namespace quill::platform
