// Signs program images of a machine for end-to-end tests, as a publisher
// signs an installation:
//   e2e_test_signer <signers folder> <machine root> <host file>...
// makes the test publisher's certificates in the signers folder (or uses
// those it made there before, so that files signed in several runs share one
// publisher), makes the machine trust its root (with its revocation list),
// and signs every file with the publisher's first certificate.
#include <exception>
#include <filesystem>
#include <iostream>

#include "platform/test_signers.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: e2e_test_signer <signers folder> <machine root> <host file>...\n";
    return 2;
  }
  try {
    const std::string folder = argv[1];
    const auto signers = std::filesystem::exists(folder + "/root.pem") ? quill::platform::TestSigners::Open(folder)
                                                                      : quill::platform::TestSigners::Create(folder);
    signers.InstallTrustStore(argv[2], quill::platform::WithCrl::Yes);
    for (int i = 3; i < argc; ++i) signers.SignHostFile(argv[i], quill::platform::Signer::Leaf1);
  } catch (const std::exception& error) {
    std::cerr << "e2e_test_signer: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
