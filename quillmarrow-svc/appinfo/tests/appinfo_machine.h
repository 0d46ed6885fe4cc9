// The test machine of the application metadata tests: drive C: with the
// service data folder, the mingw-built PE images placed where a test wants
// them, and installed packages written to the machine registry.
#pragma once

#include <string>
#include <string_view>

#include "pe_fixture_files.h"
#include "platform/machine_root_scope.h"
#include "platform/package_manager.h"
#include "platform/registry.h"
#include "platform/test_machine.h"
#include "platform/windows_path.h"

namespace quill::testing {

class AppInfoMachine {
 public:
  AppInfoMachine() {
    platform::Registry::Machine().Clear();
    machine_.MakeFolder(u"C:\\ProgramData\\Tallowmere\\Quillmarrow");
  }
  ~AppInfoMachine() { platform::Registry::Machine().Clear(); }

  platform::TestMachine& Machine() { return machine_; }

  void Place(std::u16string_view path, const std::string& fixture) { Write(path, platform::testing::ReadPeFixture(fixture)); }
  void Write(std::u16string_view path, std::string_view bytes) {
    machine_.MakeFolder(platform::WindowsParentPath(path));
    machine_.WriteFile(path, bytes);
  }

  static platform::RegistryValue Sz(std::u16string_view text) {
    platform::RegistryValue value;
    value.type = platform::REG_SZ;
    value.text = text;
    return value;
  }

  // Installs a package at PackageRootFolder()\<full name>, with a manifest.
  std::u16string InstallPackage(std::u16string_view fullName, std::string_view manifest,
                                std::u16string_view appContainerSid = {}, std::u16string_view signatureKind = u"Store") {
    const std::u16string root = platform::JoinWindowsPath(platform::PackageRootFolder(), fullName);
    Write(platform::JoinWindowsPath(root, u"AppxManifest.xml"), manifest);
    installed_.emplace_back(fullName);
    platform::RegistryValue list;
    list.type = platform::REG_MULTI_SZ;
    list.texts = installed_;
    auto& registry = platform::Registry::Machine();
    registry.SetValue(platform::RegistryRoot::LocalMachine, platform::kPackageRepositoryKey,
                      platform::kInstalledPackagesValue, list);
    const std::u16string key = std::u16string(platform::kPackageRepositoryKey) + u"\\" + std::u16string(fullName);
    registry.SetValue(platform::RegistryRoot::LocalMachine, key, u"PackageRootFolder", Sz(root));
    registry.SetValue(platform::RegistryRoot::LocalMachine, key, u"Publisher", Sz(u"CN=Tallowmere, O=Tallowmere"));
    registry.SetValue(platform::RegistryRoot::LocalMachine, key, u"DisplayName", Sz(u"Tallow Notes"));
    registry.SetValue(platform::RegistryRoot::LocalMachine, key, u"SignatureKind", Sz(signatureKind));
    if (!appContainerSid.empty()) {
      registry.SetValue(platform::RegistryRoot::LocalMachine, key, u"AppContainerSid", Sz(appContainerSid));
    }
    return root;
  }

 private:
  platform::TestMachine machine_;
  quill::testing::MachineRootScope root_{machine_};
  std::vector<std::u16string> installed_;
};

inline constexpr std::string_view kNotesManifest =
    R"(<?xml version="1.0"?><Package><Identity Name="Tallowmere.Notes" Publisher="CN=Tallowmere" Version="1.4.0.7"/>)"
    R"(<Properties><DisplayName>Notes &amp;lt; Pad</DisplayName><PublisherDisplayName>Tallowmere</PublisherDisplayName>)"
    R"(<Logo>Assets\Logo.png</Logo></Properties><Applications><Application Id="App" Executable="notes.exe">)"
    R"(<VisualElements Square44x44Logo="Assets\Small.png"/></Application></Applications></Package>)";

inline constexpr std::u16string_view kNotesFullName = u"Tallowmere.Notes_1.4.0.7_x64__8wekyb3d8bbwe";

}  // namespace quill::testing
