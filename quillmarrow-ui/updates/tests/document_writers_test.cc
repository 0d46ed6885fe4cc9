#include "updates/document_writers.h"

#include <gtest/gtest.h>

#include "updates/document_readers.h"

namespace quill::ui_lib::updates {
namespace {

constexpr char kDefaultsFile[] =
    "{\n"
    "  \"automaticChecksEnabled\": true,\n"
    "  \"includeBetaUpdates\": false,\n"
    "  \"lastCheckedAt\": null,\n"
    "  \"nextAutomaticCheckAt\": null,\n"
    "  \"lastResult\": \"never\",\n"
    "  \"lastError\": null,\n"
    "  \"consecutiveAutomaticFailures\": 0,\n"
    "  \"lastNotifiedRelease\": null,\n"
    "  \"availableUpdate\": null\n"
    "}";

UpdateRelease sample_release() {
  return {"1.4.2", true, "2026-03-01", "Schnellerer Start \xE2\x80\x94 caf\xC3\xA9/\"quoted\"\\\x1F\t\n",
          "https://www.quillmarrow.test/notes/1.4.2?x=1#y",
          {"https://downloads.quillmarrow.test/Quillmarrow-1.4.2-x64.exe",
           "https://downloads.quillmarrow.test/Quillmarrow-1.4.2-arm64.exe"}};
}

TEST(PersistedStateWriter, WritesTheDefaultsByteForByte) {
  EXPECT_EQ(write_persisted_state(PersistedState{}), kDefaultsFile);
}

TEST(PersistedStateWriter, NestsTheReleaseAndReadsBackEqual) {
  PersistedState state;
  state.automaticChecksEnabled = false;
  state.lastCheckedAt = 1767225600000;
  state.lastResult = LastCheckResult::Available;
  state.lastError = "bad\x01";
  state.consecutiveAutomaticFailures = 3;
  state.lastNotifiedRelease = "1.4.2:beta";
  state.availableUpdate = sample_release();
  const std::string file = write_persisted_state(state);
  EXPECT_EQ(file,
            "{\n"
            "  \"automaticChecksEnabled\": false,\n"
            "  \"includeBetaUpdates\": false,\n"
            "  \"lastCheckedAt\": 1767225600000,\n"
            "  \"nextAutomaticCheckAt\": null,\n"
            "  \"lastResult\": \"available\",\n"
            "  \"lastError\": \"bad\\u0001\",\n"
            "  \"consecutiveAutomaticFailures\": 3,\n"
            "  \"lastNotifiedRelease\": \"1.4.2:beta\",\n"
            "  \"availableUpdate\": {\n"
            "    \"version\": \"1.4.2\",\n"
            "    \"isBeta\": true,\n"
            "    \"releaseDate\": \"2026-03-01\",\n"
            "    \"shortDescription\": \"Schnellerer Start \xE2\x80\x94 caf\xC3\xA9/\\\"quoted\\\"\\\\\\u001f\\t\\n\",\n"
            "    \"releaseNotesUrl\": \"https://www.quillmarrow.test/notes/1.4.2?x=1#y\",\n"
            "    \"downloads\": {\n"
            "      \"x64\": \"https://downloads.quillmarrow.test/Quillmarrow-1.4.2-x64.exe\",\n"
            "      \"arm64\": \"https://downloads.quillmarrow.test/Quillmarrow-1.4.2-arm64.exe\"\n"
            "    }\n"
            "  }\n"
            "}");
  Result<PersistedState, std::string> back = parse_persisted_state(file);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), state);
}

TEST(CompactWriters, LeaveNoWhiteSpaceBetweenTokens) {
  EXPECT_EQ(write_release_compact(sample_release()),
            "{\"version\":\"1.4.2\",\"isBeta\":true,\"releaseDate\":\"2026-03-01\",\"shortDescription\":"
            "\"Schnellerer Start \xE2\x80\x94 caf\xC3\xA9/\\\"quoted\\\"\\\\\\u001f\\t\\n\",\"releaseNotesUrl\":"
            "\"https://www.quillmarrow.test/notes/1.4.2?x=1#y\",\"downloads\":{\"x64\":"
            "\"https://downloads.quillmarrow.test/Quillmarrow-1.4.2-x64.exe\",\"arm64\":"
            "\"https://downloads.quillmarrow.test/Quillmarrow-1.4.2-arm64.exe\"}}");
  EXPECT_EQ(write_last_result_compact(LastCheckResult::Error), "\"error\"");
  EXPECT_EQ(write_channel_compact(UpdateChannel::Beta), "\"beta\"");
  EXPECT_EQ(json_text("\b\f\r\x7F"), "\"\\b\\f\\r\x7F\"");
}

}  // namespace
}  // namespace quill::ui_lib::updates
