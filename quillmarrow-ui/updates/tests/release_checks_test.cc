#include "updates/release_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace quill::ui_lib::updates {
namespace {

constexpr char kInstaller[] = "https://downloads.quillmarrow.test/Quillmarrow-1.2.3-x64.exe";

UpdateRelease valid_release(bool beta = false) {
  return {"1.2.3", beta, "2024-02-29", "Faster start.\nFewer prompts.", "https://www.quillmarrow.test/notes/1.2.3",
          {kInstaller, "https://downloads.quillmarrow.test/Quillmarrow-1.2.3-arm64.exe"}};
}

std::string outcome(const UpdateRelease& release, bool expectedBeta = false) {
  return validate_release(release, expectedBeta).value_or("ok");
}

std::string installer_outcome(const std::string& address) {
  const std::optional<WebUrl> url = parse_absolute_url(address);
  if (!url) return "unparsed";
  return validate_installer_url(*url).value_or("ok");
}

TEST(ParseVersion, AcceptsThreeNumbersAndRefusesEveryOtherForm) {
  Result<ReleaseVersion, std::string> v = parse_version("1.2.3");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value(), (ReleaseVersion{1, 2, 3}));
  EXPECT_TRUE(parse_version("0.0.0").ok());
  EXPECT_EQ(parse_version("4294967295.0.0").value().major, 4294967295u);
  EXPECT_LT(parse_version("1.9.9").value(), parse_version("1.10.0").value());
  EXPECT_EQ(parse_version("4294967296.0.0").error(), "Version '4294967296.0.0' is out of range.");
  for (const char* text : {"1.2", "1.2.3.4", "1..3", "01.2.3", "1.2.03", "+1.2.3", "1.2.-3", "1.2.3-beta", " 1.2.3",
                           "1.2.3 ", "", "99999999999.x.1", "1.2.\xD9\xA3"}) {
    Result<ReleaseVersion, std::string> refused = parse_version(text);
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_EQ(refused.error(), std::string("Version '") + text + "' must contain exactly three numeric parts.");
  }
}

TEST(ValidateRelease, ChecksChannelDateAndDescriptionInOrder) {
  EXPECT_EQ(outcome(valid_release()), "ok");
  EXPECT_EQ(outcome(valid_release(true), false), "Release 1.2.3 was published in the wrong channel field.");
  EXPECT_EQ(outcome(valid_release(false), true), "Release 1.2.3 was published in the wrong channel field.");
  EXPECT_EQ(outcome(valid_release(true), true), "ok");
  UpdateRelease badVersion = valid_release(true);
  badVersion.version = "1.2";
  EXPECT_EQ(outcome(badVersion), "Version '1.2' must contain exactly three numeric parts.");

  for (const char* date : {"2024-02-29", "2000-02-29", "2023-12-31", "0001-01-01", "9999-12-31"}) {
    UpdateRelease r = valid_release();
    r.releaseDate = date;
    EXPECT_EQ(outcome(r), "ok") << date;
  }
  for (const char* date : {"2023-02-29", "1900-02-29", "2024-04-31", "2024-13-01", "2024-00-10", "0000-01-01",
                           "2024-1-01", "2024/01/01", "2024-01-01T00:00:00Z", "2024-01-00", "２０２４-01-01"}) {
    UpdateRelease r = valid_release();
    r.releaseDate = date;
    EXPECT_EQ(outcome(r), "Release 1.2.3 has an invalid date.") << date;
  }

  const std::string e = "\xC3\xA9";  // two bytes, one character
  std::string fiveHundred;
  for (int i = 0; i < 500; ++i) fiveHundred += e;
  for (const std::string& text : {fiveHundred, std::string("a\tb\r\nc"), std::string("x")}) {
    UpdateRelease r = valid_release();
    r.shortDescription = text;
    EXPECT_EQ(outcome(r), "ok");
  }
  for (const std::string& text : {std::string(), fiveHundred + "a", std::string("bell\x07"),
                                  std::string("next line \xC2\x85"), std::string("del\x7F")}) {
    UpdateRelease r = valid_release();
    r.shortDescription = text;
    EXPECT_EQ(outcome(r), "The release description was invalid.");
  }
}

TEST(ValidateRelease, TrustsOnlyTheSiteHostForReleaseNotes) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.quillmarrow.test/notes/1.2.3?lang=de#changes", "ok"},
      {"https://WWW.QUILLMARROW.TEST/notes", "ok"},
      {"https://www.quillmarrow.test:443/notes", "ok"},
      {"http://www.quillmarrow.test/notes", "Release 1.2.3 has an untrusted release-notes URL."},
      {"https://evil.example/notes", "Release 1.2.3 has an untrusted release-notes URL."},
      {"https://sub.www.quillmarrow.test/notes", "Release 1.2.3 has an untrusted release-notes URL."},
      {"https://www.quillmarrow.test:8443/notes", "Release 1.2.3 has an untrusted release-notes URL."},
      {"https://user@www.quillmarrow.test/notes", "Release 1.2.3 has an untrusted release-notes URL."},
      {"https://:pw@www.quillmarrow.test/notes", "Release 1.2.3 has an untrusted release-notes URL."},
      {"javascript:alert(1)", "Release 1.2.3 has an untrusted release-notes URL."},
      {"/notes/1.2.3", "Release 1.2.3 has an invalid release-notes URL."},
      {"https://", "Release 1.2.3 has an invalid release-notes URL."},
  };
  for (const auto& [address, expected] : cases) {
    UpdateRelease r = valid_release();
    r.releaseNotesUrl = address;
    EXPECT_EQ(outcome(r), expected) << address;
  }
}

TEST(ValidateInstallerUrl, AcceptsOnlyAPlainExecutableOnTheDownloadHost) {
  const std::string untrusted = "The installer URL was not a trusted Quillmarrow download URL.";
  const std::string notExecutable = "The installer URL does not name an executable.";
  const std::string notPlain = "The installer file name was not a plain name.";
  const std::pair<std::string, std::string> cases[] = {
      {kInstaller, "ok"},
      {"https://downloads.quillmarrow.test:443/Quillmarrow-1.2.3-x64.exe", "ok"},
      {"https://DOWNLOADS.quillmarrow.test/x/../Quillmarrow-1.2.3-x64.exe", "ok"},
      {"https://downloads.quillmarrow.test/Quillmarrow-1.2.3-x64.EXE", notExecutable},
      {"https://downloads.quillmarrow.test/Quillmarrow-1.2.3-x64.msi", notExecutable},
      {"https://downloads.quillmarrow.test/releases/", notExecutable},
      {"https://downloads.quillmarrow.test/exe", notExecutable},
      {"https://downloads.quillmarrow.test/Quillmarrow%201.2.3.exe", notPlain},
      {"https://downloads.quillmarrow.test/" + std::string(129, 'a') + ".exe", notPlain},
      {"https://downloads.quillmarrow.test/" + std::string(128, 'a') + ".exe", "ok"},
      {"https://downloads.quillmarrow.test/.exe", notPlain},
      {"https://downloads.quillmarrow.test/a.exe?", untrusted},
      {"https://downloads.quillmarrow.test/a.exe?x=1", untrusted},
      {"https://downloads.quillmarrow.test/a.exe#", untrusted},
      {"https://downloads.quillmarrow.test:8443/a.exe", untrusted},
      {"http://downloads.quillmarrow.test/a.exe", untrusted},
      {"https://www.quillmarrow.test/a.exe", untrusted},
      {"https://evil.downloads.quillmarrow.test/a.exe", untrusted},
      {"https://u@downloads.quillmarrow.test/a.exe", untrusted},
      {"https://downloads.quillmarrow.test@evil.example/a.exe", untrusted},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(installer_outcome(address), expected) << address;
  }
}

TEST(ValidateRelease, NamesEveryInstallerFaultTheSameWay) {
  for (const std::string address :
       {"https://downloads.quillmarrow.test/a.msi", "https://evil.example/a.exe", "https://downloads.quillmarrow.test/a b.exe",
        "https://downloads.quillmarrow.test/a.exe?", "https://downloads.quillmarrow.test/"}) {
    for (const bool arm : {false, true}) {
      UpdateRelease r = valid_release();
      (arm ? r.downloads.arm64 : r.downloads.x64) = address;
      EXPECT_EQ(outcome(r), "Release 1.2.3 has an untrusted installer URL.") << address;
    }
  }
  UpdateRelease unparsable = valid_release();
  unparsable.downloads.arm64 = "not a url";
  EXPECT_EQ(outcome(unparsable), "Release 1.2.3 has an invalid installer URL.");
}

}  // namespace
}  // namespace quill::ui_lib::updates
