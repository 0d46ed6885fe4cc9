// Packaged applications: manifest text, logos, package identity and the
// package signature, and who may claim them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appinfo/app_container_cache.h"
#include "appinfo/app_resolution.h"
#include "appinfo/logo_assets.h"
#include "appinfo/package_manifest.h"
#include "appinfo/packaged_app_info.h"
#include "appinfo_machine.h"
#include "platform/png_image.h"

namespace quill {
namespace {

using testing::AppInfoMachine;
using testing::kNotesFullName;
using testing::kNotesManifest;

std::string Png(std::uint32_t width, std::uint32_t height) {
  platform::BgraImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 200)};
  std::string png;
  EXPECT_EQ(platform::EncodePng(image, png), platform::ERROR_SUCCESS);
  return png;
}

class PackagedAppsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAppContainerCacheForTesting();
    root_ = machine_.InstallPackage(kNotesFullName, kNotesManifest, u"S-1-15-2-1-2-3");
    machine_.Write(root_ + u"\\notes.exe", "MZ notes");
    machine_.Write(root_ + u"\\Assets\\Small.scale-100.png", Png(44, 44));
    machine_.Write(root_ + u"\\Assets\\Small.targetsize-48.png", Png(48, 48));
  }
  void TearDown() override { ResetAppContainerCacheForTesting(); }

  AppInfoMachine machine_;
  std::u16string root_;
};

TEST_F(PackagedAppsTest, ManifestTextSearch) {
  EXPECT_EQ(ReadXmlElementText("<A> x &amp;lt; &quot;y&quot; </A>", "A"), "x &lt; \"y\"");
  EXPECT_FALSE(ReadXmlElementText("<Description lang=\"en\">x</Description>", "Description"));
  EXPECT_FALSE(ReadXmlElementText("<A>  </A>", "A"));
  EXPECT_EQ(ReadXmlAttribute(R"(<V Square44x44Logo="a.png"/>)", "Logo"), "a.png");
  EXPECT_FALSE(ReadXmlAttribute(R"(<V Logo="a.png)", "Logo"));
  const ManifestIdentity identity = ReadManifestIdentity(root_);
  EXPECT_EQ(identity.displayName, "Notes &lt; Pad");
  EXPECT_EQ(identity.version, "1.4.0.7");
  EXPECT_THAT(ListManifestApplications(root_), ::testing::SizeIs(1));
}

TEST_F(PackagedAppsTest, ManifestsAreReadOnlyUnderTheRootAndWithinTheirCap) {
  machine_.Write(u"C:\\Users\\mallory\\Pkg\\AppxManifest.xml", kNotesManifest);
  EXPECT_TRUE(ReadManifestIdentity(u"C:\\Users\\mallory\\Pkg").displayName.empty());
  EXPECT_FALSE(FindPackageRoot(u"C:\\Users\\mallory\\Pkg\\AppxManifest.xml"));
  std::string huge(kNotesManifest);
  huge += std::string(kMaxManifestBytes, ' ');
  machine_.Write(root_ + u"\\AppxManifest.xml", huge);
  EXPECT_TRUE(ReadManifestIdentity(root_).displayName.empty());
  EXPECT_TRUE(ListManifestApplications(root_).empty());
}

TEST_F(PackagedAppsTest, LogoPathsMustStayInsideThePackage) {
  EXPECT_EQ(FindPackageLogo(root_, root_ + u"\\notes.exe"), root_ + u"\\Assets\\Small.targetsize-48.png");
  machine_.Write(u"C:\\secret.png", Png(48, 48));
  for (std::string_view logo : {R"(..\..\..\secret.png)", R"(C:\secret.png)", R"(\secret.png)", R"(Assets\..\..\x.png)"}) {
    machine_.Write(root_ + u"\\AppxManifest.xml", "<Package><Properties><Logo>x</Logo></Properties>"
                                                  "<VisualElements Square44x44Logo=\"" + std::string(logo) + "\"/></Package>");
    EXPECT_FALSE(FindPackageLogo(root_, u"")) << logo;
  }
}

TEST_F(PackagedAppsTest, PackageInfoOfAnAppContainer) {
  const PackagedAppInfo info = GetPackageInfo(u"S-1-15-2-1-2-3", root_ + u"\\notes.exe");
  EXPECT_EQ(info.displayName, "Tallow Notes");
  EXPECT_EQ(info.packageFamilyName, "Tallowmere.Notes_8wekyb3d8bbwe");
  EXPECT_EQ(info.fileVersion, "1.4.0.7");
  EXPECT_EQ(info.originalFileName, "notes.exe");
  EXPECT_EQ(info.aumid, "Tallowmere.Notes_8wekyb3d8bbwe!App");
  EXPECT_EQ(info.iconSourcePath, root_ + u"\\Assets\\Small.targetsize-48.png");
  EXPECT_TRUE(GetPackageInfo(u"S-1-15-2-9", root_ + u"\\notes.exe").packageFullName.empty());
}

TEST_F(PackagedAppsTest, SignatureKindsAndHealth) {
  platform::InstalledPackage package;
  package.publisher = u"CN=Tallowmere";
  package.signatureKind = platform::PackageSignatureKind::Store;
  EXPECT_EQ(PackageSignatureOf(package).message, "Trusted Microsoft Store package signature.");
  EXPECT_EQ(PackageSignatureOf(package).signer, "CN=Tallowmere");
  package.statusOk = false;
  EXPECT_EQ(PackageSignatureOf(package).message, "Installed package status is not healthy.");
  package.statusOk = true;
  package.signatureKind = platform::PackageSignatureKind::None;
  EXPECT_EQ(PackageSignatureOf(package).status, "unsigned");
  package.signatureKind = platform::PackageSignatureKind::Developer;
  package.publisher.clear();
  EXPECT_EQ(PackageSignatureOf(package).status, "unavailable");
}

// A program in a user folder named like the package, beside a copied
// manifest, is a plain program: it gets neither the package's identity nor
// its signature.
TEST_F(PackagedAppsTest, LookAlikeFoldersEarnNoPackageSignature) {
  const std::u16string fake = std::u16string(u"C:\\Users\\mallory\\") + std::u16string(kNotesFullName);
  machine_.Write(fake + u"\\AppxManifest.xml", kNotesManifest);
  machine_.Write(fake + u"\\notes.exe", "MZ fake");
  const std::u16string uninstalled =
      std::u16string(u"C:\\Program Files\\WindowsApps\\") + u"Tallowmere.Other_1.0.0.0_x64__8wekyb3d8bbwe";
  machine_.Write(uninstalled + u"\\AppxManifest.xml", kNotesManifest);
  machine_.Write(uninstalled + u"\\other.exe", "MZ other");
  struct Case {
    std::u16string path;
    std::string source;
    std::string signatureStatus;
  };
  const Case cases[] = {
      {root_ + u"\\notes.exe", "package-path", "valid"},
      {fake + u"\\notes.exe", "win32", "unsigned"},
      {uninstalled + u"\\other.exe", "win32", "unsigned"},
  };
  for (const Case& c : cases) {
    AppMetadataWorkItem item;
    item.appId = 5;
    item.path = c.path;
    item.sid = u"S-1-5-21-1-2-3-1001";
    item.sidType = "none";
    const AppMetadataRecord record = ResolveApp(item, true);
    EXPECT_EQ(record.source, c.source) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(record.signatureStatus, c.signatureStatus) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(record.packageFullName.empty(), c.source == "win32");
  }
}

TEST_F(PackagedAppsTest, LogoVariantsChosenForTheTargetSize) {
  const std::u16string assets = u"C:\\Logos";
  machine_.Write(assets + u"\\Tile.scale-100.png", Png(44, 44));
  machine_.Write(assets + u"\\TILE.TARGETSIZE-48.PNG", Png(48, 48));
  machine_.Write(assets + u"\\Tile.scale-200.png", Png(96, 96));
  machine_.Write(assets + u"\\Tile.scale-150.png", Png(48, 48));
  machine_.Write(assets + u"\\Tile.targetsize-2000.png", Png(20, 20) + "");
  EXPECT_EQ(ResolveLogoAsset(assets + u"\\Tile.png", 48), assets + u"\\TILE.TARGETSIZE-48.PNG");
  machine_.Write(u"C:\\Small\\Icon.scale-100.png", Png(24, 24));
  machine_.Write(u"C:\\Small\\Icon.scale-125.png", Png(32, 32));
  EXPECT_EQ(ResolveLogoAsset(u"C:\\Small\\Icon.png", 48), u"C:\\Small\\Icon.scale-125.png");
  machine_.Write(u"C:\\Alt\\A.targetsize-48.png", Png(48, 48));
  machine_.Write(u"C:\\Alt\\A.targetsize-48_altform-unplated.png", Png(48, 48));
  EXPECT_EQ(ResolveLogoAsset(u"C:\\Alt\\A.png", 48), u"C:\\Alt\\A.targetsize-48_altform-unplated.png");
  EXPECT_FALSE(ResolveLogoAsset(u"C:\\Alt\\A.jpg", 48));
  machine_.Write(u"C:\\Wide\\W.png", Png(100, 50));
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(LoadLogoScaled(u"C:\\Wide\\W.png", 32, pixels));
  auto alphaAt = [&](int row) { return pixels[(static_cast<std::size_t>(row) * 32 + 16) * 4 + 3]; };
  EXPECT_EQ(alphaAt(7), 0);
  EXPECT_EQ(alphaAt(8), 200);
  EXPECT_EQ(alphaAt(23), 200);
  EXPECT_EQ(alphaAt(24), 0);
}

}  // namespace
}  // namespace quill
