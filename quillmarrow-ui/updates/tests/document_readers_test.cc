#include "updates/document_readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quill::ui_lib::updates {
namespace {

using ::testing::EndsWith;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr char kDownloads[] =
    R"({"x64":"https://downloads.quillmarrow.test/Quillmarrow-1.4.2-x64.exe","arm64":"https://downloads.quillmarrow.test/Quillmarrow-1.4.2-arm64.exe"})";

std::string release_json(bool beta = false, const std::string& extra = "") {
  return std::string(R"({"version":"1.4.2","isBeta":)") + (beta ? "true" : "false") +
         R"(,"releaseDate":"2026-03-01","shortDescription":"Faster start.","releaseNotesUrl":"https://www.quillmarrow.test/notes/1.4.2","downloads":)" +
         kDownloads + extra + "}";
}

std::string feed_failure(const std::string& body) {
  Result<UpdateFeed, std::string> read = parse_update_feed(body);
  EXPECT_FALSE(read.ok()) << body.substr(0, 200);
  return read.ok() ? std::string() : read.error();
}

std::string state_failure(const std::string& text) {
  Result<PersistedState, std::string> read = parse_persisted_state(text);
  EXPECT_FALSE(read.ok()) << text.substr(0, 200);
  return read.ok() ? std::string() : read.error();
}

TEST(UpdateFeedReader, ReadsBothReleasesAndTheirAbsence) {
  Result<UpdateFeed, std::string> read = parse_update_feed(
      " {\"schemaVersion\":1,\"latestStable\":" + release_json() + ",\"latestBeta\":" + release_json(true) + "}\r\n\t");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().schemaVersion, 1u);
  ASSERT_TRUE(read.value().latestStable);
  EXPECT_EQ(read.value().latestStable->version, "1.4.2");
  EXPECT_EQ(read.value().latestStable->downloads.arm64, "https://downloads.quillmarrow.test/Quillmarrow-1.4.2-arm64.exe");
  EXPECT_TRUE(read.value().latestBeta->isBeta);

  for (const char* body : {R"({"schemaVersion":1})", R"({"schemaVersion":1,"latestStable":null,"latestBeta":null})",
                           R"([1,null,null])", R"({"schemaVersion":2})"}) {
    Result<UpdateFeed, std::string> alone = parse_update_feed(body);
    ASSERT_TRUE(alone.ok()) << body << ": " << alone.error();
    EXPECT_FALSE(alone.value().latestStable);
    EXPECT_FALSE(alone.value().latestBeta);
  }
  // The array form of every record.
  Result<UpdateFeed, std::string> arrays = parse_update_feed(
      R"([1,["1.0.0",false,"2026-01-01","d","https://www.quillmarrow.test/",["https://a/x.exe","https://a/y.exe"]],null])");
  ASSERT_TRUE(arrays.ok()) << arrays.error();
  EXPECT_EQ(arrays.value().latestStable->downloads.arm64, "https://a/y.exe");
}

TEST(UpdateFeedReader, RefusesMalformedDocumentsWithTheirPosition) {
  const std::string release = release_json();
  const std::string noArm64 = R"({"version":"1.4.2","isBeta":false,"releaseDate":"2026-03-01","shortDescription":"d","releaseNotesUrl":"u","downloads":{"x64":"x"}})";
  const std::string noVersionNoDownloads = R"({"isBeta":false,"releaseDate":"2026-03-01","shortDescription":"d","releaseNotesUrl":"u"})";
  const std::string betaAsText = R"({"version":"1.4.2","isBeta":"false","releaseDate":"2026-03-01","shortDescription":"d","releaseNotesUrl":"u","downloads":{"x64":"x","arm64":"y"}})";
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {R"({"schemaVersion":1,"latestNightly":null})",
       "unknown field `latestNightly`, expected one of `schemaVersion`, `latestStable`, `latestBeta` at line 1 column 35"},
      {R"({"schemaVersion":1,"schemaVersion":1})", "duplicate field `schemaVersion` at line 1 column 35"},
      {R"({"schemaVersion":1,"latestStable":)" + release_json(false, R"(,"channel":"x")") + "}",
       "unknown field `channel`, expected one of `version`, `isBeta`, `releaseDate`, `shortDescription`, "
       "`releaseNotesUrl`, `downloads`"},
      {R"({"schemaVersion":1,"latestStable":)" + noArm64 + "}", "missing field `arm64`"},
      {R"({"schemaVersion":1,"latestStable":)" + noVersionNoDownloads + "}", "missing field `version`"},
      {R"({"schemaVersion":1,"latestStable":{"version":"1","version":"2"}})", "duplicate field `version`"},
      {R"({"schemaVersion":1,"latestStable":)" + betaAsText + "}",
       "invalid type: string \"false\", expected a boolean"},
      {R"({"latestStable":null})", "missing field `schemaVersion` at line 1 column 21"},
      {R"({"schemaVersion":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {R"({"schemaVersion":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 20"},
      {R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"schemaVersion":null})", "invalid type: null, expected u32 at line 1 column 21"},
      {R"({"schemaVersion":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":1e0})", "invalid type: floating point `1e0`, expected u32"},
      {R"([1,null])", "invalid length 2, expected struct UpdateFeed with 3 elements"},
      {R"([1,null,null,null])", "trailing characters"},
      {R"([1,[)" + std::string(R"("1.0.0",false])"), "invalid length 2, expected struct UpdateRelease with 6 elements"},
      {"{\"schemaVersion\":1}x", "trailing characters at line 1 column 20"},
      {"{\"schemaVersion\":1}\n{}", "trailing characters at line 2 column 1"},
      {"{\"schemaVersion\":1,\"latestStable\":{\"version\":\"1.0", "EOF while parsing a string at line 1 column 49"},
      {"{\"schemaVersion\":1,}", "trailing comma"},
      {"{\"schemaVersion\" 1}", "expected `:`"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\"feed\"", "invalid type: string \"feed\", expected struct UpdateFeed"},
      {"{\"schemaVersion\":1,\"latestStable\":7}", "invalid type: integer `7`, expected struct UpdateRelease"},
      {"{\"schemaVersion\":1,\"latestStable\":{\"version\":\"\x01\"}}", "control character"},
      {"{\"schemaVersion\":1,\"latestStable\":{\"version\":\"\xC0\x80\"}}", "invalid unicode code point"},
      {"{\"schemaVersion\":1,\"latestStable\":{\"version\":\"\\ud800\"}}", "lone leading surrogate in hex escape"},
  };
  for (const Case& c : cases) {
    const std::string message = feed_failure(c.body);
    EXPECT_THAT(message, StartsWith(c.message.substr(0, c.message.find(" at line")))) << c.body;
    EXPECT_THAT(message, MatchesRegex(".* at line [0-9]+ column [0-9]+")) << c.body;
    if (c.message.find(" at line") != std::string::npos) {
      EXPECT_EQ(message, c.message) << c.body;
    }
  }
}

TEST(UpdateFeedReader, DeepNestingAndLargeBodiesEndInBoundedTime) {
  const auto started = std::chrono::steady_clock::now();
  const std::string nested(100'000, '[');
  EXPECT_THAT(feed_failure(nested), StartsWith("invalid type: sequence, expected u32"));
  EXPECT_THAT(feed_failure("{\"schemaVersion\":1,\"latestStable\":" + nested), StartsWith("invalid type: sequence"));
  // The state file skips unknown values, so deep nesting meets its limit.
  EXPECT_THAT(state_failure("{\"x\":" + nested), StartsWith("recursion limit exceeded at line 1 column 134"));

  // 262,144 bytes: one long description with escapes.
  std::string description;
  while (description.size() < 262'144 - 400) description += "line\\n\\u00e9\\\"";
  std::string big = R"({"schemaVersion":1,"latestStable":{"version":"1.4.2","isBeta":false,"releaseDate":"2026-03-01","shortDescription":")" +
                    description + R"(","releaseNotesUrl":"u","downloads":{"x64":"x","arm64":"y"}}})";
  big.resize(262'144, ' ');
  Result<UpdateFeed, std::string> read = parse_update_feed(big);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().latestStable->shortDescription.substr(0, 9), "line\n\xC3\xA9\"l");
  big.back() = 'x';
  EXPECT_THAT(feed_failure(big), StartsWith("trailing characters at line 1 column 262144"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(PersistedStateReader, TakesDefaultsUnknownKeysAndTheAlternativeForms) {
  Result<PersistedState, std::string> empty = parse_persisted_state(" {} ");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), PersistedState{});

  Result<PersistedState, std::string> unknown = parse_persisted_state(
      R"({"futureKey":{"a":[1,2.5e3,{"b":null}],"c":"\u00e9"},"includeBetaUpdates":true,"other":-4})");
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_TRUE(unknown.value().includeBetaUpdates);

  Result<PersistedState, std::string> full = parse_persisted_state(
      R"({"automaticChecksEnabled":false,"lastCheckedAt":18446744073709551615,"nextAutomaticCheckAt":null,)"
      R"("lastResult":{"available":null},"lastError":"e","consecutiveAutomaticFailures":4294967295,)"
      R"("lastNotifiedRelease":"1.4.2:beta","availableUpdate":)" + release_json() + "}");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_FALSE(full.value().automaticChecksEnabled);
  EXPECT_EQ(full.value().lastCheckedAt, UINT64_MAX);
  EXPECT_EQ(full.value().lastResult, LastCheckResult::Available);
  EXPECT_EQ(full.value().consecutiveAutomaticFailures, UINT32_MAX);
  EXPECT_EQ(full.value().availableUpdate->releaseDate, "2026-03-01");

  // A short array takes the defaults of the rest.
  Result<PersistedState, std::string> array = parse_persisted_state(R"([false,true,5])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_FALSE(array.value().automaticChecksEnabled);
  EXPECT_EQ(array.value().lastCheckedAt, 5u);
  EXPECT_EQ(array.value().lastResult, LastCheckResult::Never);
}

TEST(PersistedStateReader, RefusesTheWholeFileForAnyOtherFault) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"lastResult":"checking"})", "unknown variant `checking`, expected one of `never`, `current`, `available`, `error`"},
      {R"({"lastResult":"Never"})", "unknown variant `Never`"},
      {R"({"lastResult":"Current"})", "unknown variant `Current`"},
      {R"({"lastResult":null})", "expected value"},
      {R"({"lastResult":3})", "expected value"},
      {R"({"automaticChecksEnabled":null})", "invalid type: null, expected a boolean"},
      {R"({"lastCheckedAt":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"lastCheckedAt":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"lastCheckedAt":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u64"},
      {R"({"consecutiveAutomaticFailures":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"includeBetaUpdates":true,"includeBetaUpdates":true})", "duplicate field `includeBetaUpdates`"},
      {R"({"x":[1,}})", "expected value"},
      {R"([true,true,null,null,"never",null,0,null,null,1])", "trailing characters"},
      {R"({"availableUpdate":{"version":"1"}})", "missing field `isBeta`"},
      {"\xEF\xBB\xBF{}", "expected value"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_THAT(state_failure(text), StartsWith(message)) << text;
  }
}

}  // namespace
}  // namespace quill::ui_lib::updates
