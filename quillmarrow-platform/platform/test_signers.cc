#include "platform/test_signers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/text.h"
#include "platform/volumes.h"

extern char** environ;

namespace quill::platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLeafSubject = "/CN=Tallowmere Ltd/O=Tallowmere";
constexpr const char* kStart = "20200101000000Z";
constexpr const char* kLeafEnd = "20491231235959Z";

// One CA section per root; `openssl ca` keeps its database in the root's
// folder. Subjects repeat, so the database must not insist on unique ones.
std::string OpenSslConfig(const std::string& folder) {
  std::ostringstream config;
  config << "[req]\ndistinguished_name = req_dn\nprompt = no\n[req_dn]\nCN = unused\n";
  for (const char* root : {"root", "other-root", "second-root"}) {
    config << "[" << root << "]\n"
           << "dir = " << folder << "/" << root << "\n"
           << "database = $dir/index.txt\nnew_certs_dir = $dir\nserial = $dir/serial\n"
           << "crlnumber = $dir/crlnumber\ndefault_md = sha256\npolicy = any_policy\n"
           << "unique_subject = no\ncopy_extensions = none\n";
  }
  config << "[any_policy]\ncommonName = supplied\norganizationName = optional\n"
         << "[root_ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
         << "subjectKeyIdentifier = hash\n"
         << "[leaf_ext]\nbasicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature\n"
         << "extendedKeyUsage = codeSigning\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
  return config.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs `openssl <arguments>` with its output in <folder>/openssl.log, and
// throws with that output when it fails.
void RunOpenSsl(const std::string& folder, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "openssl");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string log = folder + "/openssl.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawnError = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) throw std::runtime_error(std::string("cannot start openssl: ") + std::strerror(spawnError));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid openssl failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("openssl " + arguments[1] + " failed: " + ReadText(log));
  }
}

struct LeafRecipe {
  Signer signer;
  const char* name;    // file stem in the folder
  const char* root;    // the issuing root's folder and CA section
  const char* serial;  // hex
  const char* end;
  const char* subject = kLeafSubject;
};

constexpr LeafRecipe kLeaves[] = {
    {Signer::Leaf1, "leaf1", "root", "8A1B2C3D01", kLeafEnd},
    {Signer::Leaf2, "leaf2", "root", "8A1B2C3D02", kLeafEnd},
    {Signer::Expired, "expired", "root", "8A1B2C3D03", "20210101000000Z"},
    {Signer::Revoked, "revoked", "root", "8A1B2C3D04", kLeafEnd},
    {Signer::Untrusted, "untrusted", "other-root", "8A1B2C3D01", kLeafEnd},
    {Signer::OtherOrganization, "other-organization", "root", "8A1B2C3D05", kLeafEnd,
     "/CN=Tallowmere Ltd/O=tallowmere"},
    {Signer::NoOrganization, "no-organization", "root", "8A1B2C3D06", kLeafEnd, "/CN=Tallowmere Ltd"},
    {Signer::SecondRoot, "second-root-leaf", "second-root", "8A1B2C3D01", kLeafEnd},
};

const char* LeafName(Signer signer) {
  if (signer == Signer::UnknownIssuer) signer = Signer::Untrusted;
  for (const LeafRecipe& leaf : kLeaves) {
    if (leaf.signer == signer) return leaf.name;
  }
  throw std::invalid_argument("unknown signer");
}

void MakeKey(const std::string& folder, const std::string& name) {
  RunOpenSsl(folder, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                      folder + "/" + name + ".key"});
}

void MakeRequest(const std::string& folder, const std::string& name, const std::string& subject) {
  RunOpenSsl(folder, {"req", "-new", "-config", folder + "/openssl.cnf", "-key", folder + "/" + name + ".key",
                      "-subj", subject, "-out", folder + "/" + name + ".csr"});
}

void MakeRoot(const std::string& folder, const std::string& root, const std::string& subject) {
  fs::create_directories(folder + "/" + root);
  WriteText(folder + "/" + root + "/index.txt", "");
  WriteText(folder + "/" + root + "/serial", "01\n");
  WriteText(folder + "/" + root + "/crlnumber", "01\n");
  MakeKey(folder, root);
  MakeRequest(folder, root, subject);
  RunOpenSsl(folder, {"ca", "-batch", "-notext", "-config", folder + "/openssl.cnf", "-name", root, "-selfsign",
                      "-keyfile", folder + "/" + root + ".key", "-in", folder + "/" + root + ".csr", "-out",
                      folder + "/" + root + ".pem", "-startdate", kStart, "-enddate", "20500101000000Z",
                      "-extensions", "root_ext"});
}

std::vector<std::string> CaArguments(const std::string& folder, const std::string& root) {
  return {"-config", folder + "/openssl.cnf", "-name", root, "-cert", folder + "/" + root + ".pem",
          "-keyfile", folder + "/" + root + ".key"};
}

void MakeLeaf(const std::string& folder, const LeafRecipe& leaf) {
  MakeKey(folder, leaf.name);
  MakeRequest(folder, leaf.name, leaf.subject);
  WriteText(folder + "/" + leaf.root + "/serial", std::string(leaf.serial) + "\n");
  std::vector<std::string> arguments = CaArguments(folder, leaf.root);
  const std::string stem = folder + "/" + leaf.name;
  arguments.insert(arguments.begin(), {"ca", "-batch", "-notext"});
  arguments.insert(arguments.end(), {"-in", stem + ".csr", "-out", stem + ".pem", "-startdate", kStart,
                                     "-enddate", leaf.end, "-extensions", "leaf_ext"});
  RunOpenSsl(folder, std::move(arguments));
}

void MakeCrlOf(const std::string& folder, const std::string& root) {
  std::vector<std::string> crl = {"ca", "-gencrl"};
  for (const std::string& argument : CaArguments(folder, root)) crl.push_back(argument);
  crl.insert(crl.end(), {"-out", folder + "/" + root + ".crl.pem", "-crl_lastupdate", kStart, "-crl_nextupdate",
                         "20400101000000Z"});
  RunOpenSsl(folder, std::move(crl));
}

void MakeRevocationList(const std::string& folder) {
  std::vector<std::string> revoke = {"ca"};
  for (const std::string& argument : CaArguments(folder, "root")) revoke.push_back(argument);
  revoke.insert(revoke.end(), {"-revoke", folder + "/revoked.pem", "-crl_reason", "keyCompromise"});
  RunOpenSsl(folder, std::move(revoke));
  MakeCrlOf(folder, "root");
  MakeCrlOf(folder, "second-root");
}

void CopyReplacing(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

TestSigners TestSigners::Create(const std::string& hostFolder) {
  fs::create_directories(hostFolder);
  const std::string folder = fs::absolute(hostFolder).lexically_normal().string();
  WriteText(folder + "/openssl.cnf", OpenSslConfig(folder));
  MakeRoot(folder, "root", "/CN=Quill Test Root/O=Quill Test");
  MakeRoot(folder, "other-root", "/CN=Quill Other Root/O=Quill Test");
  MakeRoot(folder, "second-root", "/CN=Quill Second Root/O=Quill Test");
  for (const LeafRecipe& leaf : kLeaves) MakeLeaf(folder, leaf);
  MakeRevocationList(folder);
  return TestSigners(folder);
}

void TestSigners::Sign(std::u16string_view windowsPath, Signer signer) const {
  const auto host = VolumeTable::Current().ToHostPath(windowsPath);
  if (!host) throw std::runtime_error("not a path on the machine's volumes: " + Utf16ToUtf8(windowsPath));
  SignHostFile(*host, signer);
}

void TestSigners::SignHostFile(const std::string& hostPath, Signer signer) const {
  std::vector<std::string> arguments = {"cms", "-sign", "-binary", "-outform", "DER", "-md", "sha256",
                                        "-in", hostPath, "-out", hostPath + ".p7s", "-signer",
                                        CertificatePath(signer), "-inkey", KeyPath(signer)};
  if (signer == Signer::Untrusted) arguments.insert(arguments.end(), {"-certfile", folder_ + "/other-root.pem"});
  RunOpenSsl(folder_, std::move(arguments));
}

void TestSigners::InstallTrustStore(const std::string& machineRoot, WithCrl withCrl) const {
  const fs::path trust = fs::path(machineRoot) / "trust";
  CopyReplacing(folder_ + "/root.pem", (trust / "roots" / "quill-test-root.pem").string());
  const fs::path crl = trust / "crl" / "quill-test-root.pem";
  if (withCrl == WithCrl::Yes) {
    CopyReplacing(folder_ + "/root.crl.pem", crl.string());
  } else {
    fs::remove(crl);
  }
}

void TestSigners::InstallSecondRoot(const std::string& machineRoot) const {
  const fs::path trust = fs::path(machineRoot) / "trust";
  CopyReplacing(folder_ + "/second-root.pem", (trust / "roots" / "quill-second-root.pem").string());
  CopyReplacing(folder_ + "/second-root.crl.pem", (trust / "crl" / "quill-second-root.pem").string());
}

std::string TestSigners::CertificatePath(Signer signer) const {
  return folder_ + "/" + LeafName(signer) + ".pem";
}

std::string TestSigners::KeyPath(Signer signer) const {
  return folder_ + "/" + LeafName(signer) + ".key";
}

}  // namespace quill::platform
