// The runtime's ingest of browser batches and its connector status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "requests/tests/browser_settings_fixture.h"

namespace quill::testing {
namespace {

using ::testing::HasSubstr;

std::string Batch(const std::string& observations, const std::string& type = "quillmarrow.browserObservations") {
  return R"({"type":")" + type + R"(","observations":[)" + observations + "]}";
}

std::string Observation(const std::string& hostname, const std::string& ip, const std::string& scheme = "https") {
  return R"({"hostname":")" + hostname + R"(","ip":")" + ip + R"(","scheme":")" + scheme + R"("})";
}

class BrowserIngestTest : public BrowserSettingsTest {
 protected:
  std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    IpMetadataListQuery query;
    query.sourceFilter = "browser";
    query.sortKey = "dnsName";
    query.ascending = true;
    for (const IpMetadataListRow& row : runtime_->Database().ListIpMetadata(query).rows) {
      names.push_back(row.name + " " + std::to_string(row.addressFamily) + " " + row.recordType);
    }
    return names;
  }
};

TEST_F(BrowserIngestTest, RefusedBatchesStoreNothing) {
  Start();
  EXPECT_EQ(runtime_->IngestBrowserObservations(R"({"type":"other"})"),
            R"({"ok":false,"received":0,"stored":0,"error":"missing observations array"})");
  EXPECT_EQ(
      runtime_->IngestBrowserObservations(Batch(Observation("a.test", "192.0.2.1"), "Quillmarrow.BrowserObservations")),
      R"({"ok":false,"received":1,"stored":0,"error":"unexpected message type"})");
  EXPECT_EQ(runtime_->IngestBrowserObservations(Batch(Observation("a.test", "192.0.2.1"))),
            R"({"ok":false,"received":1,"stored":0,"error":"browser connector disabled"})");
  EXPECT_THAT(Call("settings.get_browser_connector_enabled", "{}").second,
              HasSubstr(R"("browserConnectorStatus":"disabled")"));
  EXPECT_TRUE(StoredNames().empty());
}

TEST_F(BrowserIngestTest, OnlyUsableObservationsAreStoredAndTheRestCounted) {
  Start("browserConnectorEnabled: true\n");
  const std::string observations[] = {
      Observation("Www.Example.Test.", "192.0.2.1"),           // kept, trailing dot only in the name
      Observation("mapped.test", "::ffff:192.0.2.1", "http"),  // kept as IPv6
      R"({"hostname":"noscheme.test","ip":"2001:db8::1"})",    // kept
      Observation("ftp.test", "192.0.2.2", "ftp"),
      Observation("caps.test", "192.0.2.2", "HTTPS"),
      Observation("port.test:8080", "192.0.2.2"),
      Observation("path.test/x", "192.0.2.2"),
      Observation("q.test?x", "192.0.2.2"),
      Observation("h.test#x", "192.0.2.2"),
      Observation("back\\\\slash.test", "192.0.2.2"),
      Observation("white space.test", "192.0.2.2"),
      Observation("ctrl\\u0001.test", "192.0.2.2"),
      Observation(std::string(254, 'a'), "192.0.2.2"),
      Observation("raw\xFF\xFE"
                  "bytes.test",
                  "192.0.2.2"),
      Observation("lone\\uD800.test", "192.0.2.2"),
      Observation("noaddress.test", ""),
      Observation("badaddress.test", "192.0.2.300"),
  };
  std::string joined;
  for (const std::string& o : observations) joined += (joined.empty() ? "" : ",") + o;
  EXPECT_EQ(runtime_->IngestBrowserObservations(Batch(joined)),
            R"({"ok":true,"received":17,"stored":3,"browserDomainBaselineCount":0,"browserDomainTotalCount":3,)"
            R"("browserDomainAddedCount":3})");
  EXPECT_EQ(StoredNames(),
            (std::vector<std::string>{"mapped.test 6 AAAA", "noscheme.test 6 AAAA", "Www.Example.Test. 4 A"}));
  EXPECT_THAT(LogText(), HasSubstr("Skipped invalid browser metadata observations; skipped=14 received=17"));
}

TEST_F(BrowserIngestTest, TheConnectorTurnsActiveAfterQuietOnlyAndTheBaselineStays) {
  Start("browserConnectorEnabled: true\n");
  EXPECT_THAT(Call("settings.get_browser_connector_enabled", "{}").second, HasSubstr(R"("stale")"));
  runtime_->IngestBrowserObservations(Batch(Observation("a.test", "192.0.2.1")));
  EXPECT_EQ(pipe_->Take("state.changed").size(), 1u);
  EXPECT_THAT(Call("settings.get_browser_connector_enabled", "{}").second, HasSubstr(R"("active")"));
  clock_.Advance100ns(600ull * 10'000'000);
  EXPECT_EQ(runtime_->IngestBrowserObservations(Batch(Observation("b.test", "192.0.2.2"))),
            R"({"ok":true,"received":1,"stored":1,"browserDomainBaselineCount":0,"browserDomainTotalCount":2,)"
            R"("browserDomainAddedCount":2})");
  EXPECT_TRUE(pipe_->Take("state.changed").empty());
  clock_.Advance100ns(901ull * 10'000'000);
  EXPECT_THAT(Call("settings.get_browser_connector_enabled", "{}").second, HasSubstr(R"("stale")"));
  EXPECT_EQ(runtime_->IngestBrowserObservations(Batch("")),
            R"({"ok":true,"received":0,"stored":0,"browserDomainBaselineCount":0,"browserDomainTotalCount":2,)"
            R"("browserDomainAddedCount":2})");
  EXPECT_THAT(pipe_->Take("state.changed"),
              ::testing::ElementsAre(
                  HasSubstr(R"("keys":["browserConnectorLastMessageUnixSeconds","browserConnectorStatus"])")));
}

TEST_F(BrowserIngestTest, AHundredThousandEmptyObservationsAreCountedAndNoneStored) {
  Start("browserConnectorEnabled: true\n");
  std::string observations;
  for (int i = 0; i < 100'000; ++i) observations += i == 0 ? "{}" : ",{}";
  EXPECT_EQ(runtime_->IngestBrowserObservations(Batch(observations)),
            R"({"ok":true,"received":100000,"stored":0,"browserDomainBaselineCount":0,"browserDomainTotalCount":0,)"
            R"("browserDomainAddedCount":0})");
  EXPECT_THAT(LogText(), HasSubstr("skipped=100000 received=100000"));
}

}  // namespace
}  // namespace quill::testing
