#include "platform/code_signature.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/machine_trust_store.h"
#include "platform/manual_clock.h"
#include "platform/status.h"
#include "platform/test_machine.h"
#include "platform/test_signers.h"
#include "platform/verified_content_cache.h"

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kProgram = u"C:\\Program Files\\Quillmarrow\\quillsvc.exe";
constexpr std::u16string_view kSignature = u"C:\\Program Files\\Quillmarrow\\quillsvc.exe.p7s";
constexpr std::string_view kProgramBytes = "MZ the service's program image";
constexpr std::size_t kSignatureCap = 1 << 20;

// June 1st of the year, UTC.
std::int64_t FileTimeInYear(int year) {
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = 5;
  date.tm_mday = 1;
  return UnixSecondsToFileTime(timegm(&date));
}

// QUILL_ROOT names the test machine for as long as the object lives.
class ScopedMachineRoot {
 public:
  explicit ScopedMachineRoot(const std::string& root) {
    if (const char* old = std::getenv("QUILL_ROOT")) saved_ = old;
    setenv("QUILL_ROOT", root.c_str(), 1);
  }
  ~ScopedMachineRoot() {
    if (saved_) {
      setenv("QUILL_ROOT", saved_->c_str(), 1);
    } else {
      unsetenv("QUILL_ROOT");
    }
  }
  ScopedMachineRoot(const ScopedMachineRoot&) = delete;
  ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

 private:
  std::optional<std::string> saved_;
};

// --- A small DER editor, to break one certificate inside a signature while
// every length around it stays right.
struct DerNode {
  unsigned char tag = 0;
  std::string content;            // primitive content, or empty when constructed
  std::vector<DerNode> children;  // constructed content
};

std::size_t ReadLength(std::string_view der, std::size_t& at) {
  const auto first = static_cast<unsigned char>(der.at(at++));
  if (first < 0x80) return first;
  std::size_t length = 0;
  for (int i = 0; i < (first & 0x7F); ++i) length = (length << 8) | static_cast<unsigned char>(der.at(at++));
  return length;
}

DerNode ParseDer(std::string_view der, std::size_t& at) {
  DerNode node;
  node.tag = static_cast<unsigned char>(der.at(at++));
  const std::size_t length = ReadLength(der, at);
  const std::size_t end = at + length;
  if (end > der.size()) throw std::runtime_error("bad DER");
  if ((node.tag & 0x20) != 0) {
    while (at < end) node.children.push_back(ParseDer(der, at));
  } else {
    node.content = std::string(der.substr(at, length));
    at = end;
  }
  return node;
}

std::string EncodeDer(const DerNode& node) {
  std::string content = node.content;
  for (const DerNode& child : node.children) content += EncodeDer(child);
  std::string out(1, static_cast<char>(node.tag));
  if (content.size() < 0x80) {
    out += static_cast<char>(content.size());
  } else {
    std::string length;
    for (std::size_t n = content.size(); n > 0; n >>= 8) length.insert(length.begin(), static_cast<char>(n & 0xFF));
    out += static_cast<char>(0x80 | length.size());
    out += length;
  }
  return out + content;
}

// ContentInfo { type, [0] { SignedData { version, digests, content, [0] certificates ... } } }:
// the first certificate keeps only the first half of its bytes.
std::string TruncateFirstCertificate(const std::string& signature) {
  std::size_t at = 0;
  DerNode root = ParseDer(signature, at);
  DerNode& signedData = root.children.at(1).children.at(0);
  for (DerNode& part : signedData.children) {
    if (part.tag != 0xA0) continue;
    DerNode& certificate = part.children.at(0);
    const std::string whole = EncodeDer(certificate);
    certificate.children.clear();
    certificate.content = whole.substr(2, whole.size() / 2);  // past the tag, into the body
    return EncodeDer(root);
  }
  throw std::runtime_error("signature carries no certificates");
}

// --- Signatures that the openssl tool does not make, built with libcrypto.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct NameFree {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};

std::unique_ptr<X509, X509Free> LoadCertificate(const std::string& path) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
  return std::unique_ptr<X509, X509Free>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::unique_ptr<EVP_PKEY, KeyFree> LoadKey(const std::string& path) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
  return std::unique_ptr<EVP_PKEY, KeyFree>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::string ToDer(CMS_ContentInfo* cms) {
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms, &der);
  if (length <= 0) throw std::runtime_error("i2d_CMS_ContentInfo");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

enum class Form { CertificatesOnly, TwoSigners, EmbeddedContent, NoCertificates };

// Leaf1 (then Untrusted, for two signers) over `content`.
std::string BuildSignature(const TestSigners& signers, std::string_view content, Form form) {
  auto leaf = LoadCertificate(signers.CertificatePath(Signer::Leaf1));
  auto leafKey = LoadKey(signers.KeyPath(Signer::Leaf1));
  std::unique_ptr<BIO, BioFree> data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  const unsigned detached = form == Form::EmbeddedContent ? 0 : CMS_DETACHED;
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms;
  if (form == Form::CertificatesOnly) {
    STACK_OF(X509)* certificates = sk_X509_new_null();
    sk_X509_push(certificates, leaf.get());
    cms.reset(CMS_sign(nullptr, nullptr, certificates, nullptr, CMS_BINARY | CMS_PARTIAL | CMS_DETACHED));
    sk_X509_free(certificates);
    return ToDer(cms.get());
  }
  const unsigned noCertificates = form == Form::NoCertificates ? CMS_NOCERTS : 0;
  cms.reset(CMS_sign(leaf.get(), leafKey.get(), nullptr, nullptr,
                     CMS_BINARY | CMS_PARTIAL | detached | noCertificates));
  if (form == Form::TwoSigners) {
    auto other = LoadCertificate(signers.CertificatePath(Signer::Untrusted));
    auto otherKey = LoadKey(signers.KeyPath(Signer::Untrusted));
    if (CMS_add1_signer(cms.get(), other.get(), otherKey.get(), EVP_sha256(), CMS_BINARY) == nullptr) {
      throw std::runtime_error("CMS_add1_signer");
    }
  }
  if (CMS_final(cms.get(), data.get(), nullptr, CMS_BINARY | detached) != 1) throw std::runtime_error("CMS_final");
  return ToDer(cms.get());
}

// --- The fixture: a machine with the trusted root and its CRL installed, the
// service's program image on C:, and one set of signers for the whole suite.
class CodeSignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "quill-signers-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = new std::string(pattern);
    signers_ = new TestSigners(TestSigners::Create(*folder_));
  }
  static void TearDownTestSuite() {
    delete signers_;
    fs::remove_all(*folder_);
    delete folder_;
  }

  void SetUp() override {
    signers_->InstallTrustStore(machine_.RootHostPath(), WithCrl::Yes);
    machine_.MakeFolder(u"C:\\Program Files\\Quillmarrow");
    machine_.WriteFile(kProgram, kProgramBytes);
  }

  const TestSigners& Signers() const { return *signers_; }
  void Sign(Signer signer) { signers_->Sign(kProgram, signer); }
  std::string Signature() const { return machine_.ReadFile(kSignature); }
  void WriteSignature(std::string_view bytes) { machine_.WriteFile(kSignature, bytes); }
  std::string TrustFolder() const { return machine_.RootHostPath() + "/trust"; }

  TestMachine machine_;
  ScopedMachineRoot machineRoot_{machine_.RootHostPath()};

 private:
  static std::string* folder_;
  static TestSigners* signers_;
};

std::string* CodeSignatureTest::folder_ = nullptr;
TestSigners* CodeSignatureTest::signers_ = nullptr;

// What is wrong with the signed program, after it was signed.
enum class Fault {
  None,
  Unsigned,
  Tampered,
  NoCrl,
  MissingFile,
  NotCms,
  EmptySignature,
  TruncatedSignature,
  TrailingBytes,
  TruncatedCertificate,
  OversizedSignature,
  HugeSparseSignature,
  SignatureIsFolder,
  NoSigners,
  TwoSigners,
  EmbeddedContent,
  SignerCertificateMissing,
};

struct VerifyCase {
  const char* name;
  Signer signer;
  Fault fault;
  RevocationCheck revocation;
  HRESULT expected;
  int clockYear = 0;  // 0: the real clock
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

constexpr RevocationCheck kNone = RevocationCheck::None;
constexpr RevocationCheck kWhole = RevocationCheck::WholeChain;

const VerifyCase kVerifyCases[] = {
    {"Valid", Signer::Leaf1, Fault::None, kNone, S_OK},
    {"ValidWithRevocationCheck", Signer::Leaf1, Fault::None, kWhole, S_OK},
    {"OtherSerialOfTheSameSubject", Signer::Leaf2, Fault::None, kWhole, S_OK},
    {"Unsigned", Signer::Leaf1, Fault::Unsigned, kWhole, TRUST_E_NOSIGNATURE},
    {"TamperedFile", Signer::Leaf1, Fault::Tampered, kNone, TRUST_E_BAD_DIGEST},
    {"UntrustedRoot", Signer::Untrusted, Fault::None, kNone, CERT_E_UNTRUSTEDROOT},
    {"IssuerNotCarriedNorTrusted", Signer::UnknownIssuer, Fault::None, kNone, CERT_E_CHAINING},
    {"Expired", Signer::Expired, Fault::None, kNone, CERT_E_EXPIRED},
    {"Revoked", Signer::Revoked, Fault::None, kWhole, CERT_E_REVOKED},
    {"RevokedUnseenWithoutRevocationCheck", Signer::Revoked, Fault::None, kNone, S_OK},
    {"NoRevocationListFailsClosed", Signer::Leaf1, Fault::NoCrl, kWhole, CRYPT_E_NO_REVOCATION_CHECK},
    {"NoRevocationListWithoutRevocationCheck", Signer::Leaf1, Fault::NoCrl, kNone, S_OK},
    // Missing revocation data hides no other fault of the chain.
    {"ExpiredLeafWithoutRevocationList", Signer::Expired, Fault::NoCrl, kWhole, CERT_E_EXPIRED},
    {"MissingFile", Signer::Leaf1, Fault::MissingFile, kNone, HresultFromWin32(ERROR_FILE_NOT_FOUND)},
    {"SignatureNotCms", Signer::Leaf1, Fault::NotCms, kNone, CRYPT_E_ASN1_BADTAG},
    {"EmptySignature", Signer::Leaf1, Fault::EmptySignature, kNone, CRYPT_E_ASN1_BADTAG},
    {"TruncatedSignature", Signer::Leaf1, Fault::TruncatedSignature, kNone, CRYPT_E_ASN1_BADTAG},
    {"BytesAfterTheSignature", Signer::Leaf1, Fault::TrailingBytes, kNone, CRYPT_E_ASN1_BADTAG},
    {"TruncatedCertificateInside", Signer::Leaf1, Fault::TruncatedCertificate, kNone, CRYPT_E_ASN1_BADTAG},
    {"SignatureAboveTheCap", Signer::Leaf1, Fault::OversizedSignature, kNone, HresultFromWin32(ERROR_INVALID_DATA)},
    {"HugeSignatureIsNotRead", Signer::Leaf1, Fault::HugeSparseSignature, kNone, HresultFromWin32(ERROR_INVALID_DATA)},
    {"SignatureIsAFolder", Signer::Leaf1, Fault::SignatureIsFolder, kNone, HresultFromWin32(ERROR_ACCESS_DENIED)},
    {"NoSigners", Signer::Leaf1, Fault::NoSigners, kNone, TRUST_E_NOSIGNATURE},
    {"TwoSigners", Signer::Leaf1, Fault::TwoSigners, kNone, TRUST_E_SUBJECT_FORM_UNKNOWN},
    {"ContentInsideTheSignature", Signer::Leaf1, Fault::EmbeddedContent, kNone, TRUST_E_SUBJECT_FORM_UNKNOWN},
    {"SignerCertificateNotCarried", Signer::Leaf1, Fault::SignerCertificateMissing, kNone, CERT_E_CHAINING},
    // The platform clock decides what "now" is.
    {"ExpiredLeafWasValidThen", Signer::Expired, Fault::None, kWhole, S_OK, 2020},
    {"LeafNotYetValid", Signer::Leaf1, Fault::None, kNone, CERT_E_EXPIRED, 2019},
    {"LeafExpiredLater", Signer::Leaf1, Fault::None, kNone, CERT_E_EXPIRED, 2055},
    {"RevocationListOutOfDate", Signer::Leaf1, Fault::None, kWhole, CRYPT_E_REVOCATION_OFFLINE, 2045},
    {"RevokedInAnOutOfDateList", Signer::Revoked, Fault::None, kWhole, CERT_E_REVOKED, 2045},
    {"OutOfDateListUnseenWithoutRevocationCheck", Signer::Leaf1, Fault::None, kNone, S_OK, 2045},
};

class VerifyTrustTest : public CodeSignatureTest, public ::testing::WithParamInterface<VerifyCase> {
 protected:
  void Apply(Fault fault) {
    switch (fault) {
      case Fault::None:
        break;
      case Fault::Unsigned:
        machine_.Remove(kSignature);
        break;
      case Fault::Tampered:
        machine_.WriteFile(kProgram, std::string(kProgramBytes) + "!");
        break;
      case Fault::NoCrl:
        Signers().InstallTrustStore(machine_.RootHostPath(), WithCrl::No);
        break;
      case Fault::MissingFile:
        machine_.Remove(kProgram);
        break;
      case Fault::NotCms:
        WriteSignature("-----BEGIN PKCS7-----\nnot a signature\n-----END PKCS7-----\n");
        break;
      case Fault::EmptySignature:
        WriteSignature("");
        break;
      case Fault::TruncatedSignature:
        WriteSignature(Signature().substr(0, Signature().size() / 2));
        break;
      case Fault::TrailingBytes:
        WriteSignature(Signature() + std::string(1, '\0'));
        break;
      case Fault::TruncatedCertificate:
        WriteSignature(TruncateFirstCertificate(Signature()));
        break;
      case Fault::OversizedSignature:
        WriteSignature(Signature() + std::string(kSignatureCap + 1 - Signature().size(), '\0'));
        break;
      case Fault::HugeSparseSignature:
        fs::resize_file(machine_.HostPath(kSignature), std::uintmax_t{4} << 30);
        break;
      case Fault::SignatureIsFolder:
        machine_.Remove(kSignature);
        machine_.MakeFolder(kSignature);
        break;
      case Fault::NoSigners:
        WriteSignature(BuildSignature(Signers(), kProgramBytes, Form::CertificatesOnly));
        break;
      case Fault::TwoSigners:
        WriteSignature(BuildSignature(Signers(), kProgramBytes, Form::TwoSigners));
        break;
      case Fault::EmbeddedContent:
        WriteSignature(BuildSignature(Signers(), kProgramBytes, Form::EmbeddedContent));
        break;
      case Fault::SignerCertificateMissing:
        WriteSignature(BuildSignature(Signers(), kProgramBytes, Form::NoCertificates));
        break;
    }
  }
};

TEST_P(VerifyTrustTest, GivesThePlatformsCode) {
  const VerifyCase& c = GetParam();
  Sign(c.signer);
  Apply(c.fault);
  ManualClock clock;
  std::optional<ScopedClockOverride> clockOverride;
  if (c.clockYear != 0) {
    clock.SetSystemTime(FileTimeInYear(c.clockYear));
    clockOverride.emplace(clock);
  }
  EXPECT_EQ(VerifyTrust(kProgram, c.revocation), c.expected)
      << HresultName(VerifyTrust(kProgram, c.revocation)) << " instead of " << HresultName(c.expected);
  EXPECT_EQ(ERR_peek_error(), 0u) << "the check left OpenSSL errors behind";
}

INSTANTIATE_TEST_SUITE_P(Signatures, VerifyTrustTest, ::testing::ValuesIn(kVerifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The trust store.

TEST_F(CodeSignatureTest, BrokenStoreFilesAreSkipped) {
  Sign(Signer::Leaf1);
  std::ofstream(TrustFolder() + "/roots/garbage.pem") << "not a certificate";
  std::ofstream(TrustFolder() + "/roots/bad-body.pem")
      << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  std::ofstream(TrustFolder() + "/crl/garbage.pem") << "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n";
  EXPECT_EQ(VerifyTrust(kProgram, kWhole), S_OK);
}

TEST_F(CodeSignatureTest, BrokenRevocationListGivesNoRevocationData) {
  Sign(Signer::Leaf1);
  const std::string crl = TrustFolder() + "/crl/quill-test-root.pem";
  std::string text;
  {
    std::ifstream in(crl);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';  // breaks its signature or its encoding
  std::ofstream(crl, std::ios::trunc) << text;
  EXPECT_EQ(VerifyTrust(kProgram, kWhole), CRYPT_E_NO_REVOCATION_CHECK);
  EXPECT_EQ(VerifyTrust(kProgram, kNone), S_OK);
}

TEST_F(CodeSignatureTest, RootsOnlyFromPemFilesInTheRootsFolder) {
  Sign(Signer::Leaf1);
  fs::rename(TrustFolder() + "/roots/quill-test-root.pem", TrustFolder() + "/roots/quill-test-root.crt");
  EXPECT_EQ(VerifyTrust(kProgram, kNone), CERT_E_CHAINING);
}

TEST_F(CodeSignatureTest, RootFileAboveTheCapIsIgnored) {
  Sign(Signer::Leaf1);
  std::ofstream(TrustFolder() + "/roots/quill-test-root.pem", std::ios::app) << std::string(kSignatureCap, '\n');
  EXPECT_EQ(VerifyTrust(kProgram, kNone), CERT_E_CHAINING);
}

TEST_F(CodeSignatureTest, NoMachineRootTrustsNothing) {
  Sign(Signer::Leaf1);
  unsetenv("QUILL_ROOT");
  EXPECT_EQ(VerifyTrust(kProgram, kNone), CERT_E_CHAINING);
}

TEST_F(CodeSignatureTest, ReadFailureOfTheSignatureIsReported) {
  Sign(Signer::Leaf1);
  ScopedFault fault(fault::kFileOpen, ERROR_ACCESS_DENIED, kSignature);
  EXPECT_EQ(VerifyTrust(kProgram, kNone), HresultFromWin32(ERROR_ACCESS_DENIED));
  SignerInfo signer;
  EXPECT_EQ(QuerySigner(kProgram, &signer), HresultFromWin32(ERROR_ACCESS_DENIED));
}

TEST_F(CodeSignatureTest, ChecksOnSeveralThreadsAtOnce) {
  Sign(Signer::Leaf1);
  std::atomic<int> wrong{0};
  auto check = [&] {
    for (int i = 0; i < 20; ++i) {
      SignerInfo signer;
      if (VerifyTrust(kProgram, kWhole) != S_OK || QuerySigner(kProgram, &signer) != S_OK) ++wrong;
    }
  };
  std::thread first(check);
  std::thread second(check);
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
}

// --- The first signer.

TEST_F(CodeSignatureTest, SignersOfOnePublisherDifferOnlyInSerial) {
  Sign(Signer::Leaf1);
  SignerInfo first;
  ASSERT_EQ(QuerySigner(kProgram, &first), S_OK);
  Sign(Signer::Leaf2);
  SignerInfo second;
  ASSERT_EQ(QuerySigner(kProgram, &second), S_OK);

  EXPECT_EQ(first.subject, u"CN=Tallowmere Ltd, O=Tallowmere");
  EXPECT_EQ(first.issuerText, u"CN=Quill Test Root, O=Quill Test");
  EXPECT_EQ(second.subject, first.subject);
  EXPECT_EQ(second.issuerText, first.issuerText);
  EXPECT_EQ(second.issuer, first.issuer);
  // 0x8A1B2C3D01 with its sign byte, least significant first.
  EXPECT_EQ(first.serialNumber, (std::vector<std::uint8_t>{0x01, 0x3D, 0x2C, 0x1B, 0x8A, 0x00}));
  EXPECT_EQ(second.serialNumber, (std::vector<std::uint8_t>{0x02, 0x3D, 0x2C, 0x1B, 0x8A, 0x00}));
}

TEST_F(CodeSignatureTest, IssuerBytesAreTheCertificatesEncodedIssuer) {
  Sign(Signer::Leaf1);
  SignerInfo signer;
  ASSERT_EQ(QuerySigner(kProgram, &signer), S_OK);
  const unsigned char* next = signer.issuer.data();
  std::unique_ptr<X509_NAME, NameFree> name(d2i_X509_NAME(nullptr, &next, static_cast<long>(signer.issuer.size())));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(next, signer.issuer.data() + signer.issuer.size());
  auto certificate = LoadCertificate(Signers().CertificatePath(Signer::Leaf1));
  EXPECT_EQ(X509_NAME_cmp(name.get(), X509_get_issuer_name(certificate.get())), 0);
}

TEST_F(CodeSignatureTest, SameSerialFromAnotherRootHasAnotherIssuer) {
  Sign(Signer::Leaf1);
  SignerInfo trusted;
  ASSERT_EQ(QuerySigner(kProgram, &trusted), S_OK);
  Sign(Signer::Untrusted);
  SignerInfo other;
  ASSERT_EQ(QuerySigner(kProgram, &other), S_OK);
  EXPECT_EQ(other.subject, trusted.subject);
  EXPECT_EQ(other.serialNumber, trusted.serialNumber);
  EXPECT_NE(other.issuer, trusted.issuer);
  EXPECT_EQ(other.issuerText, u"CN=Quill Other Root, O=Quill Test");
}

TEST_F(CodeSignatureTest, QuerySignerChecksNoTrust) {
  Sign(Signer::Revoked);
  SignerInfo signer;
  EXPECT_EQ(QuerySigner(kProgram, &signer), S_OK);
  EXPECT_EQ(signer.subject, u"CN=Tallowmere Ltd, O=Tallowmere");
}

// SignerInfos is a SET OF, which DER orders by encoding: the first signer is
// the first one of the encoded signature, whichever was added first.
TEST_F(CodeSignatureTest, QuerySignerOfTwoSignersIsTheFirstEncoded) {
  const std::string signature = BuildSignature(Signers(), kProgramBytes, Form::TwoSigners);
  WriteSignature(signature);
  std::size_t at = 0;
  const DerNode root = ParseDer(signature, at);
  const DerNode& signerInfos = root.children.at(1).children.at(0).children.back();
  ASSERT_EQ(signerInfos.children.size(), 2u);
  const DerNode& issuerAndSerial = signerInfos.children.at(0).children.at(1);
  const std::string firstIssuer = EncodeDer(issuerAndSerial.children.at(0));

  SignerInfo signer;
  ASSERT_EQ(QuerySigner(kProgram, &signer), S_OK);
  EXPECT_EQ(std::string(signer.issuer.begin(), signer.issuer.end()), firstIssuer);
}

struct QueryCase {
  const char* name;
  std::optional<Form> form;           // a built signature, else the bytes below
  std::optional<std::string> bytes;   // the .p7s; neither: no .p7s
  bool removeFile = false;
  HRESULT expected;
};

const QueryCase kQueryCases[] = {
    {"Unsigned", std::nullopt, std::nullopt, false, TRUST_E_NOSIGNATURE},
    {"NotCms", std::nullopt, std::string("not a signature"), false, CRYPT_E_ASN1_BADTAG},
    {"EmptySignature", std::nullopt, std::string(), false, CRYPT_E_ASN1_BADTAG},
    {"AboveTheCap", std::nullopt, std::string(kSignatureCap + 1, '\x30'), false,
     HresultFromWin32(ERROR_INVALID_DATA)},
    {"NoSigners", Form::CertificatesOnly, std::nullopt, false, TRUST_E_SUBJECT_FORM_UNKNOWN},
    {"SignerCertificateNotCarried", Form::NoCertificates, std::nullopt, false, TRUST_E_SUBJECT_FORM_UNKNOWN},
    {"MissingFile", std::nullopt, std::string("not a signature"), true, HresultFromWin32(ERROR_FILE_NOT_FOUND)},
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class QuerySignerTest : public CodeSignatureTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QuerySignerTest, RefusesWithThePlatformsCodeAndKeepsTheOutput) {
  const QueryCase& c = GetParam();
  if (c.form) WriteSignature(BuildSignature(Signers(), kProgramBytes, *c.form));
  if (c.bytes) WriteSignature(*c.bytes);
  if (c.removeFile) machine_.Remove(kProgram);
  SignerInfo signer;
  signer.subject = u"untouched";
  EXPECT_EQ(QuerySigner(kProgram, &signer), c.expected) << HresultName(QuerySigner(kProgram, &signer));
  EXPECT_EQ(signer.subject, u"untouched");
  EXPECT_EQ(ERR_peek_error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Signatures, QuerySignerTest, ::testing::ValuesIn(kQueryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The files found to match their signatures.

class VerifiedContentCacheTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kNow = 1'800'000'000'000'000'000;
  static constexpr std::string_view kSignatureBytes = "the signature's DER";

  // A file last changed this long before now.
  static FileIdentity FileChangedAgo(std::int64_t ns, std::uint64_t inode = 7) {
    return FileIdentity{1, inode, 4096, kNow - ns - 5, kNow - ns};
  }

  VerifiedContentCache cache_{[] { return kNow; }};
};

TEST_F(VerifiedContentCacheTest, KnowsAFileOnlyWithTheSignatureItMatchedAndAsItWas) {
  const FileIdentity file = FileChangedAgo(VerifiedContentCache::kSettleNs);
  cache_.Remember(file, kSignatureBytes);
  EXPECT_TRUE(cache_.Contains(file, kSignatureBytes));
  EXPECT_FALSE(cache_.Contains(file, "another signature"));
  struct Change {
    const char* what;
    FileIdentity file;
  };
  const Change changes[] = {
      {"another device", {2, file.inode, file.size, file.modifiedNs, file.changedNs}},
      {"another inode", {file.device, 8, file.size, file.modifiedNs, file.changedNs}},
      {"another size", {file.device, file.inode, file.size + 1, file.modifiedNs, file.changedNs}},
      {"written since", {file.device, file.inode, file.size, file.modifiedNs + 1, file.changedNs + 1}},
      {"changed since", {file.device, file.inode, file.size, file.modifiedNs, file.changedNs + 1}},
  };
  for (const Change& change : changes) EXPECT_FALSE(cache_.Contains(change.file, kSignatureBytes)) << change.what;
}

TEST_F(VerifiedContentCacheTest, AFileChangedAMomentAgoIsNotRemembered) {
  const FileIdentity recent = FileChangedAgo(VerifiedContentCache::kSettleNs - 1);
  cache_.Remember(recent, kSignatureBytes);
  EXPECT_FALSE(cache_.Contains(recent, kSignatureBytes));
}

TEST_F(VerifiedContentCacheTest, HoldsOneEntryPerFileAndDropsTheOldestFileFirst) {
  const FileIdentity file = FileChangedAgo(VerifiedContentCache::kSettleNs);
  cache_.Remember(file, kSignatureBytes);
  cache_.Remember(file, "its new signature");
  EXPECT_FALSE(cache_.Contains(file, kSignatureBytes));
  EXPECT_TRUE(cache_.Contains(file, "its new signature"));
  for (std::uint64_t inode = 100; inode < 100 + VerifiedContentCache::kEntries - 1; ++inode) {
    cache_.Remember(FileChangedAgo(VerifiedContentCache::kSettleNs, inode), kSignatureBytes);
  }
  EXPECT_TRUE(cache_.Contains(file, "its new signature"));
  cache_.Remember(FileChangedAgo(VerifiedContentCache::kSettleNs, 1000), kSignatureBytes);
  EXPECT_FALSE(cache_.Contains(file, "its new signature"));
  EXPECT_TRUE(cache_.Contains(FileChangedAgo(VerifiedContentCache::kSettleNs, 100), kSignatureBytes));
}

// --- The machine's store, kept while its files stay as they were.

// A keeper's clock long after the store was installed: its files have settled.
std::int64_t LongAfterTheInstall() { return HostRealTimeNs() + 10 * VerifiedContentCache::kSettleNs; }

TEST_F(CodeSignatureTest, TheMachineStoreIsKeptUntilAFileOfItOrTheMachineChanges) {
  MachineTrustStore keeper(LongAfterTheInstall);
  std::shared_ptr<const TrustStore> kept = keeper.Current();
  EXPECT_EQ(keeper.Current(), kept);
  const std::string crl = TrustFolder() + "/crl/quill-test-root.pem";
  TestMachine other;
  std::optional<ScopedMachineRoot> otherRoot;
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"a revocation list written again in place",
       [&] {
         const std::string text = [&] {
           std::ifstream in(crl);
           return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
         }();
         std::ofstream(crl, std::ios::trunc) << text;
         // Its times differ even within the host's timestamp granularity.
         fs::last_write_time(crl, fs::last_write_time(crl) + std::chrono::seconds(1));
       }},
      {"a root added", [&] { std::ofstream(TrustFolder() + "/roots/another.pem") << "not a certificate"; }},
      {"the revocation list removed", [&] { fs::remove(crl); }},
      {"another machine",
       [&] {
         Signers().InstallTrustStore(other.RootHostPath(), WithCrl::Yes);
         otherRoot.emplace(other.RootHostPath());
       }},
  };
  for (const Change& change : changes) {
    change.apply();
    const std::shared_ptr<const TrustStore> now = keeper.Current();
    EXPECT_NE(now, kept) << change.what;
    EXPECT_EQ(keeper.Current(), now) << change.what;
    kept = now;
  }
}

TEST_F(CodeSignatureTest, AMachineStoreWrittenAMomentAgoIsReadAgainAtEachCheck) {
  MachineTrustStore keeper(HostRealTimeNs);
  const std::shared_ptr<const TrustStore> first = keeper.Current();
  EXPECT_NE(keeper.Current(), first);
}

// Written within the host's timestamp granularity, the file may keep its
// times: it must not pass on the strength of the check before.
TEST_F(CodeSignatureTest, AFileWrittenInPlaceRightAfterACheckIsCheckedAgain) {
  Sign(Signer::Leaf1);
  ASSERT_EQ(VerifyTrust(kProgram, kNone), S_OK);
  std::string bytes(kProgramBytes);
  bytes[0] = 'X';
  std::ofstream(machine_.HostPath(kProgram), std::ios::in | std::ios::out | std::ios::binary) << bytes;
  EXPECT_EQ(VerifyTrust(kProgram, kNone), TRUST_E_BAD_DIGEST);
}

}  // namespace
}  // namespace quill::platform
