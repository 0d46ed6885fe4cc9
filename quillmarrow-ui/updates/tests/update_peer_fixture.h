// The update manager against a real HTTPS server: the scripted peer
// tests/e2e/https_peer.py on 127.0.0.1, its certificate from a test CA made
// at fixture time and installed as the machine's only root, and the update
// and download hosts mapped to its port in the machine's hosts file. The
// code-signing test signers in the machine's trust store, and quillui's own
// program file signed by Leaf1.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/test_child_process.h"
#include "platform/test_signers.h"
#include "updates/tests/update_manager_fixture.h"

namespace quill::ui_lib::updates {

inline std::string peer_script() {
  const char* source = std::getenv("QUILL_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/tests/e2e/https_peer.py";
}

inline std::string fixture_file(const std::string& name) { return std::string(QUILL_PE_FIXTURES) + "/" + name; }

inline std::string read_host_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void run_peer_tool(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {peer_script()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  platform::TestChildProcess tool("/usr/bin/python3", all);
  ASSERT_EQ(tool.WaitForExitUnreaped(60000), 0) << arguments.front();
}

// One server process, ended by its pid when dropped.
class HttpsPeer {
 public:
  HttpsPeer(const std::string& folder, const nlohmann::json& script, const std::string& certFolder = "") {
    static int counter = 0;
    const std::string scriptPath = fmt::format("{}/script-{}.json", folder, ++counter);
    std::ofstream(scriptPath) << script.dump();
    const std::string certs = certFolder.empty() ? folder + "/server" : certFolder;
    process_ = std::make_unique<platform::TestChildProcess>(
        "/usr/bin/python3", std::vector<std::string>{peer_script(), "serve", certs + "/cert.pem", certs + "/key.pem", scriptPath});
    const std::optional<std::string> line = process_->ReadLine(20000);
    if (line && line->starts_with("port ")) port_ = std::atoi(line->c_str() + 5);
  }
  int port() const { return port_; }
  // The next request it logged, or null within `ms`.
  nlohmann::json next_request(std::uint32_t ms = 3000) {
    for (std::optional<std::string> line = process_->ReadLine(ms); line; line = process_->ReadLine(ms)) {
      if (line->starts_with("request ")) return nlohmann::json::parse(line->substr(8));
    }
    return nullptr;
  }

 private:
  std::unique_ptr<platform::TestChildProcess> process_;
  int port_ = 0;
};

class UpdatePeerWorld : public UpdateMachine {
 public:
  UpdatePeerWorld() : savedRoot_(platform::GetEnvironmentVariable(u"SystemRoot")) {
    platform::SetEnvironmentVariable(u"SystemRoot", u"C:\\Windows");
    folder_ = machine.RootHostPath() + "/peer";
    std::filesystem::create_directories(folder_ + "/ca");
    std::filesystem::create_directories(folder_ + "/server");
    run_peer_tool({"make-ca", folder_ + "/ca"});
    run_peer_tool({"make-cert", folder_ + "/server", folder_ + "/ca", "updates.quillmarrow.test",
                   "downloads.quillmarrow.test"});
    machine.MakeFolder(u"C:\\Windows\\System32\\drivers\\etc");
    machine.MakeFolder(u"C:\\Windows\\System32\\config");
    machine.WriteFile(u"C:\\Windows\\System32\\config\\https-roots.pem", read_host_file(folder_ + "/ca/ca.pem"));
    signers_.emplace(platform::TestSigners::Create(folder_ + "/signers"));
    signers_->InstallTrustStore(machine.RootHostPath(), platform::WithCrl::Yes);
    machine.MakeFolder(u"C:\\Program Files\\Quillmarrow\\ui");
    machine.WriteFile(imagePath, "quillui's own program");
    signers_->Sign(imagePath, platform::Signer::Leaf1);
    timings = {2000, 1500, 1500, 250, 60000};
  }
  ~UpdatePeerWorld() { platform::SetEnvironmentVariable(u"SystemRoot", savedRoot_); }

  // Maps both update hosts to the peer's port.
  void map_hosts_to(const HttpsPeer& peer) {
    machine.WriteFile(u"C:\\Windows\\System32\\drivers\\etc\\hosts",
                      fmt::format("127.0.0.1:{} updates.quillmarrow.test downloads.quillmarrow.test\n", peer.port()));
  }
  std::unique_ptr<HttpsPeer> start_peer(const nlohmann::json& script) {
    auto peer = std::make_unique<HttpsPeer>(folder_, script);
    map_hosts_to(*peer);
    return peer;
  }
  const std::string& folder() const { return folder_; }
  const platform::TestSigners& signers() const { return *signers_; }

 private:
  std::optional<std::u16string> savedRoot_;
  std::string folder_;
  std::optional<platform::TestSigners> signers_;
};

// A feed of schema 1 with the releases given as JSON text (or null).
inline std::string feed_json(const std::string& stable, const std::string& beta = "null", int schema = 1) {
  return fmt::format(R"({{"schemaVersion":{},"latestStable":{},"latestBeta":{}}})", schema, stable, beta);
}

inline std::string release_json(const std::string& version, bool beta) {
  return fmt::format(
      R"({{"version":"{0}","isBeta":{1},"releaseDate":"2026-03-01","shortDescription":"Faster start.",)"
      R"("releaseNotesUrl":"https://www.quillmarrow.test/notes/{0}","downloads":{{"x64":"https://downloads.quillmarrow.test/Quillmarrow-{0}-x64.exe",)"
      R"("arm64":"https://downloads.quillmarrow.test/Quillmarrow-{0}-arm64.exe"}}}})",
      version, beta ? "true" : "false");
}

}  // namespace quill::ui_lib::updates
