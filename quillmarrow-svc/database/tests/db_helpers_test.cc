// The stateless helpers of the database code over their edge cases; time
// zones and hashes are checked against python3.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include "common/text_conversion.h"
#include "database/app_identity_keys.h"
#include "database/db_text.h"
#include "database/device_identifiers.h"
#include "database/multi_row_sql.h"
#include "database/reply_evidence_index.h"
#include "database/stats_helpers.h"
#include "database/tests/sqlite_cli.h"
#include "platform/scoped_time_zone.h"

namespace quill {
namespace {

using ::testing::Optional;

TEST(SignatureStatusTest, NormalizesEveryState) {
  const struct {
    std::u16string path;
    std::string stored, kept;
  } cases[] = {
      {u"C:\\a.exe", "notApplicable", "notChecked"}, {u"SYSTEM", "valid", "notApplicable"},
      {u"C:\\a.exe", "VALID", "unavailable"},        {u"C:\\a.exe", "", "notChecked"},
      {u"C:\\a.exe", "unsigned", "unsigned"},        {u"C:\\a.exe", "invalid", "invalid"},
      {u"C:\\a.exe", "unavailable", "unavailable"},  {u"C:\\a.exe", "valid", "valid"},
      {u"system", "valid", "valid"},                 {u"C:\\a.exe", "notChecked", "notChecked"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeSignatureStatus(c.path, c.stored), c.kept) << c.stored;

  AppMetadataRecord record;
  record.path = u"C:\\a.exe";
  record.signatureStatus = "notApplicable";
  record.signatureSigner = "S";
  record.signatureMessage = "M";
  record.signatureCheckedTime = 9;
  record.NormalizeSignature();
  EXPECT_EQ(record.signatureStatus, "notChecked");
  EXPECT_EQ(record.signatureSigner + record.signatureMessage, "");
  EXPECT_EQ(record.signatureCheckedTime, 0);
  // A fresh record has the documented defaults.
  const AppMetadataRecord fresh;
  EXPECT_EQ(fresh.memberCount, 1);
  EXPECT_EQ(fresh.metadataStatus, "pending");
  EXPECT_EQ(fresh.signatureStatus, "notChecked");
}

TEST(IdentityKeyTest, KeysAndFileNames) {
  EXPECT_EQ(PathIdentityKey(u"", u"C:\\A.EXE"), "sid:|path:c:\\a.exe");
  EXPECT_EQ(IdentityFromSidAndPath(u"S-1-15-2-AB", "package", u"C:\\P\\App.Exe"),
            (AppIdentityChoice{"package", "packageSid:s-1-15-2-ab|exe:app.exe"}));
  EXPECT_EQ(IdentityFromSidAndPath(u"", "service", u"C:\\s.exe"),
            (AppIdentityChoice{"path", "sid:|path:c:\\s.exe"}));
  EXPECT_EQ(FileNameLower(u"C:\\a\\B.EXE"), u"b.exe");
  EXPECT_EQ(FileNameLower(u"C:foo.EXE"), u"foo.exe");
  EXPECT_EQ(FileNameLower(u"x/y/Z.exe"), u"z.exe");
  EXPECT_EQ(FileNameLower(u"C:\\a\\"), u"");
}

TEST(IdentityKeyTest, NonAsciiAndInvalidTexts) {
  EXPECT_EQ(PathIdentityKey(u"S-1-X", u"C:\\\u00C4B\u00E9.EXE"), "sid:s-1-x|path:c:\\\xC3\x84" "b\xC3\xA9.exe");
  EXPECT_EQ(PathIdentityKey(u"S-1", std::u16string(u"C:\\A") + u'\xDC00'), "sid:s-1|path:");
  EXPECT_EQ(Utf8Form(u"A\u00C4"), "A\xC3\x84");
  EXPECT_FALSE(Utf8Form(std::u16string(1, u'\xD800')).has_value());
}

TEST(MultiRowSqlTest, NumbersEachRowsParametersAndCutsBatchesIntoChunks) {
  const MultiRowSql sql("INSERT INTO t(a, b)", "(?1, ?2, ?2)", 2, "ON CONFLICT DO NOTHING;");
  EXPECT_STREQ(sql.Text(1), "INSERT INTO t(a, b) VALUES (?1, ?2, ?2) ON CONFLICT DO NOTHING;");
  EXPECT_STREQ(sql.Text(2), "INSERT INTO t(a, b) VALUES (?1, ?2, ?2), (?3, ?4, ?4) ON CONFLICT DO NOTHING;");
  EXPECT_TRUE(std::string_view(sql.Text(64)).ends_with("(?125, ?126, ?126), (?127, ?128, ?128) ON CONFLICT DO NOTHING;"));
  EXPECT_THROW(sql.Text(3), std::invalid_argument);
  EXPECT_EQ(MultiRowSql::ChunkRows(500), 64u);
  EXPECT_EQ(MultiRowSql::ChunkRows(63), 32u);
  EXPECT_EQ(MultiRowSql::ChunkRows(5), 4u);
  EXPECT_EQ(MultiRowSql::ChunkRows(1), 1u);
}

TEST(IdentityKeyTest, VersionFamilyPath) {
  const struct {
    std::u16string path, family;
  } cases[] = {
      {u"C:\\Tools\\Zed\\1.2.3\\zed.exe", u"c:\\tools\\zed\\*\\zed.exe"},
      {u"C:/Apps/app-10.4.7/X.exe", u"c:\\apps\\*\\x.exe"},
      {u"C:\\x\\2.0 beta\\y.exe", u"c:\\x\\*\\y.exe"},
      {u"C:\\1.0\\2.0\\a.exe", u"c:\\*\\2.0\\a.exe"},
      {u"C:\\tools\\tool-1.2.exe", u"c:\\tools\\*"},
      {u"C:\\Tools\\Zed\\zed.exe", u""},
      {u"C:\\v1x.2\\a.exe", u""},
      {u"C:\\my app 1.2\\a.exe", u""},
      {u"C:\\app_1.\\a.exe", u""},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionFamilyPath(c.path), c.family);
}

TEST(IdentityKeyTest, FamilyIdentityNeedsAValidSignatureAndAName) {
  AppMetadataRecord record;
  record.path = u"C:\\Tools\\Zed\\1.2.3\\Zed.exe";
  record.signatureStatus = "valid";
  record.signatureSigner = "Zed Inc";
  record.originalFileName = "ZED.EXE";
  const std::optional<FamilyIdentityValue> family = FamilyIdentity(record);
  ASSERT_TRUE(family.has_value());
  EXPECT_EQ(family->key, "publisher:zed inc|product:|original:zed.exe|familyPath:c:\\tools\\zed\\*\\zed.exe");
  EXPECT_EQ(family->fileName, u"zed.exe");

  AppMetadataRecord noName = record;
  noName.originalFileName.clear();
  AppMetadataRecord unversioned = record;
  unversioned.path = u"C:\\Tools\\Zed\\Zed.exe";
  AppMetadataRecord unsignedRecord = record;
  unsignedRecord.signatureStatus = "unsigned";
  AppMetadataRecord noSigner = record;
  noSigner.signatureSigner.clear();
  for (const AppMetadataRecord& r : {noName, unversioned, unsignedRecord, noSigner}) {
    EXPECT_FALSE(FamilyIdentity(r).has_value());
  }
}

TEST(DeviceIdentifierTest, SsdpAndWsDiscoveryForms) {
  EXPECT_THAT(NormalizeSsdpUuid("  uuid:{01234567-89AB-CDEF-0123-456789ABCDEF}::upnp:rootdevice "),
              Optional(std::string("uuid:01234567-89ab-cdef-0123-456789abcdef")));
  EXPECT_THAT(NormalizeSsdpUuid("UUID: Abc.Def_1"), Optional(std::string("uuid:abc.def_1")));
  EXPECT_EQ(NormalizeSsdpUuid("uuid:"), std::nullopt);
  EXPECT_EQ(NormalizeSsdpUuid("uuid:a b"), std::nullopt);
  EXPECT_EQ(NormalizeSsdpUuid("urn:schemas-upnp-org"), std::nullopt);
  EXPECT_THAT(NormalizeSsdpUuid("uuid:" + std::string(128, 'a')), Optional("uuid:" + std::string(128, 'a')));
  EXPECT_EQ(NormalizeSsdpUuid("uuid:" + std::string(129, 'a')), std::nullopt);

  const std::string uuid = "0123ABCD-89ab-cdef-0123-456789abcdef";
  EXPECT_THAT(NormalizeWsDiscoveryEndpoint(" urn:uuid:" + uuid), Optional(std::string("uuid:0123abcd-89ab-cdef-0123-456789abcdef")));
  EXPECT_EQ(NormalizeWsDiscoveryEndpoint("urn:uuid:" + uuid), NormalizeWsDiscoveryEndpoint("uuid:" + uuid));
  EXPECT_EQ(NormalizeWsDiscoveryEndpoint("urn:uuid:1234"), std::nullopt);
  EXPECT_EQ(NormalizeWsDiscoveryEndpoint("urn:uuid:0123abcd_89ab-cdef-0123-456789abcdef"), std::nullopt);
  EXPECT_EQ(NormalizeWsDiscoveryEndpoint(uuid), std::nullopt);
}

TEST(DeviceIdentifierTest, KeyFormsCollapseIntoOneIdentifier) {
  const std::string usn = "uuid:{01234567-89AB-CDEF-0123-456789ABCDEF}::urn:x";
  const LocalDeviceIdentifier udn{"ssdp", "udn", "uuid:01234567-89ab-cdef-0123-456789abcdef", 40, true};
  EXPECT_THAT(NormalizeDeviceIdentifier({"ssdp", "usn", usn, 40, false}), Optional(udn));
  EXPECT_THAT(NormalizeDeviceIdentifier({"ssdp", "udn", "uuid:01234567-89ab-cdef-0123-456789abcdef", 40, false}),
              Optional(udn));
  EXPECT_EQ(NormalizeDeviceIdentifier({"ssdp", "location", usn, 40, false}), std::nullopt);
  const std::string endpoint = "urn:uuid:01234567-89ab-cdef-0123-456789abcdef";
  const LocalDeviceIdentifier ws{"wsDiscovery", "endpointId", "uuid:01234567-89ab-cdef-0123-456789abcdef", 30, true};
  for (const char* key : {"endpoint", "endpointAddress", "endpointId"}) {
    EXPECT_THAT(NormalizeDeviceIdentifier({"wsDiscovery", key, endpoint, 30, false}), Optional(ws)) << key;
  }
  const LocalDeviceIdentifier mac{"mac", "macInterface", "01000000aabbccddeeff", 50, true};
  EXPECT_THAT(NormalizeDeviceIdentifier(mac), Optional(mac));
  EXPECT_EQ(NormalizeDeviceIdentifier({"mac", "", "x", 1, true}), std::nullopt);

  EXPECT_THAT(IdentifierFromMetadata({"ssdp", "usn", usn, 40}), Optional(udn));
  EXPECT_THAT(IdentifierFromMetadata({"wsDiscovery", "endpointAddress", endpoint, 30}), Optional(ws));
  EXPECT_EQ(IdentifierFromMetadata({"ssdp", "server", usn, 40}), std::nullopt);
  EXPECT_EQ(IdentifierFromMetadata({"ssdp", "usn", "", 40}), std::nullopt);
}

class ReplyEvidenceIndexTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kSend = 133'000'000'000'000'000;

  static QUILL_REPLY_EVIDENCE_RECORD Send(std::int64_t time, std::uint64_t flowId) {
    QUILL_REPLY_EVIDENCE_RECORD r{};
    r.lastSendTime = static_cast<std::uint64_t>(time);
    r.flowId = flowId;
    r.ipVersion = 4;
    r.protocol = 17;
    r.interfaceIndex = 3;
    r.compartmentId = 1;
    r.localPort = 50000;
    r.remotePort = 53;
    const std::uint8_t local[4] = {10, 0, 0, 2};
    const std::uint8_t remote[4] = {10, 0, 0, 1};
    std::copy(local, local + 4, r.localAddress);
    std::copy(remote, remote + 4, r.remoteAddress);
    return r;
  }

  static ReplyEvidenceSnapshot Snapshot(std::vector<QUILL_REPLY_EVIDENCE_RECORD> records, std::uint64_t session = 5) {
    return ReplyEvidenceSnapshot{session, 0, std::move(records)};
  }

  ReplyEvidenceDiscard DiscardAt(std::int64_t time) const {
    ReplyEvidenceDiscard d;
    d.eventTime = time;
    d.interfaceIndex = 3;
    d.compartmentId = 1;
    d.discardModule = 1;
    d.discardReason = 4;
    d.flags = 4 | 1;
    d.addressFamily = 4;
    d.protocol = 17;
    d.localPort = 50000;
    d.remotePort = 53;
    d.localAddr = std::span<const std::uint8_t>(localAddr_);
    d.remoteAddr = std::span<const std::uint8_t>(remoteAddr_);
    return d;
  }

  std::uint8_t localAddr_[4] = {10, 0, 0, 2};
  std::uint8_t remoteAddr_[4] = {10, 0, 0, 1};
};

TEST_F(ReplyEvidenceIndexTest, MatchesWithinSixtySecondsOfTheLastSend) {
  ReplyEvidenceIndex index;
  index.Build(Snapshot({Send(kSend + 900'000'000, 78), Send(kSend, 77), Send(kSend - 10'000'000, 76)}));
  EXPECT_EQ(index.Match(DiscardAt(kSend + ReplyEvidenceIndex::kMatchWindow))->flowId, 77u);
  EXPECT_EQ(index.Match(DiscardAt(kSend + ReplyEvidenceIndex::kMatchWindow + 1)), std::nullopt);
  EXPECT_EQ(index.Match(DiscardAt(kSend))->flowId, 77u);
  EXPECT_EQ(index.Match(DiscardAt(kSend - 1))->flowId, 76u);
  EXPECT_EQ(index.Match(DiscardAt(kSend - 20'000'000)), std::nullopt);  // before every send

  ReplyEvidenceDiscard outbound = DiscardAt(kSend);
  outbound.direction = 1;
  ReplyEvidenceDiscard filtered = DiscardAt(kSend);
  filtered.filterId = 9;
  ReplyEvidenceDiscard noMetadata = DiscardAt(kSend);
  noMetadata.flags = 8;
  ReplyEvidenceDiscard otherPort = DiscardAt(kSend);
  otherPort.remotePort = 54;
  ReplyEvidenceDiscard shortAddress = DiscardAt(kSend);
  shortAddress.remoteAddr = shortAddress.remoteAddr.first(3);
  for (const ReplyEvidenceDiscard& d : {outbound, filtered, noMetadata, otherPort, shortAddress}) {
    EXPECT_EQ(index.Match(d), std::nullopt);
  }
}

TEST_F(ReplyEvidenceIndexTest, UnusableSnapshotsAndRecordsAreNotIndexed) {
  ReplyEvidenceIndex index;
  index.Build(Snapshot({Send(kSend, 77)}, 0));
  EXPECT_TRUE(index.empty());
  index.Build(Snapshot(std::vector<QUILL_REPLY_EVIDENCE_RECORD>(ReplyEvidenceIndex::kMaxRecords + 1, Send(kSend, 77))));
  EXPECT_TRUE(index.empty());
  QUILL_REPLY_EVIDENCE_RECORD noFlow = Send(kSend, 0);
  QUILL_REPLY_EVIDENCE_RECORD icmp = Send(kSend, 77);
  icmp.protocol = 1;
  index.Build(Snapshot({noFlow, icmp}));
  EXPECT_TRUE(index.empty());
  // Bytes beyond an IPv4 address do not count.
  QUILL_REPLY_EVIDENCE_RECORD padded = Send(kSend, 77);
  padded.remoteAddress[8] = 0xEE;
  index.Build(Snapshot({padded}));
  EXPECT_EQ(index.Match(DiscardAt(kSend))->flowId, 77u);
}

TEST(DbTextTest, AddressesAndHex) {
  const std::uint8_t v4[] = {192, 168, 1, 20, 99};
  EXPECT_EQ(AddressText(nullptr, 0, 4), "<none>");
  EXPECT_EQ(AddressText(v4, 0, 4), "<none>");
  EXPECT_EQ(AddressText(v4, 5, 4), "192.168.1.20");
  EXPECT_EQ(AddressText(v4, 3, 4), "c0a801");
  EXPECT_EQ(AddressText(v4, 5, 9), "c0a8011463");
  const struct {
    std::array<std::uint8_t, 16> bytes;
    const char* text;
  } v6[] = {
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{}, "::"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "fe80::1:0:0:1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}, "::ffff:1.2.3.4"},
  };
  for (const auto& c : v6) EXPECT_EQ(AddressText(c.bytes.data(), 16, 6), c.text);
  const std::uint8_t mac[] = {0xaa, 0xbb, 0xcc, 0x01, 0x02, 0x03};
  EXPECT_EQ(LowerHex(mac, 6), "aabbcc010203");
  EXPECT_EQ(AddressKeyHex(0x01020304, mac, 6), "04030201aabbcc010203");
  EXPECT_EQ(AddressLength(4), 4u);
  EXPECT_EQ(AddressLength(23), 16u);
  EXPECT_TRUE(IsLocallyAdministeredMac((const std::uint8_t[]){0x02}, 1));
  EXPECT_TRUE(IsLocallyAdministeredMac(mac, 6));  // 0xaa has bit 0x02
  EXPECT_FALSE(IsLocallyAdministeredMac((const std::uint8_t[]){0x00, 0x11}, 2));
  EXPECT_FALSE(IsLocallyAdministeredMac(mac, 0));
}

TEST(DbTextTest, StrictConversions) {
  EXPECT_EQ(WideToUtf8(u"Gr\u00FC\u00DF"), "Gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "");
  EXPECT_EQ(Utf8ToWide("\xC3\xBC"), u"\u00FC");
  EXPECT_EQ(Utf8ToWide("a\xFFz"), u"");
  EXPECT_EQ(NarrowAscii(u"valid\u0141"), std::string("valid\x41"));
}

TEST(DbTextTest, AddressKeyHashMatchesAnIndependentImplementation) {
  IpAddressKey key;
  key.addressFamily = 6;
  for (int i = 0; i < 16; ++i) key.address[i] = static_cast<std::uint8_t>(i * 17);
  // From a python3 implementation of the same formula:
  //   h = FNV-1a over the 4 little-endian family bytes, then for each address
  //   byte b: h ^= (b + 0x9e3779b97f4a7c15 + (h << 6) + (h >> 2)) mod 2^64.
  EXPECT_EQ(IpAddressKeyHash(key), 7351690772861241419ULL);
  IpAddressKey other = key;
  other.address[15] ^= 1;
  EXPECT_NE(IpAddressKeyHash(key), IpAddressKeyHash(other));
}

TEST(StatsHelpersTest, IpMetadataOrderBy) {
  EXPECT_EQ(IpMetadataOrderBy("dnsName", true),
            "normalizedName COLLATE NOCASE ASC, addressFamily ASC, address ASC, source COLLATE NOCASE ASC, "
            "recordType ASC, id ASC");
  EXPECT_EQ(IpMetadataOrderBy("ipAddress", false),
            "addressFamily DESC, address DESC, normalizedName COLLATE NOCASE ASC, source COLLATE NOCASE ASC, "
            "recordType ASC, id ASC");
  EXPECT_EQ(IpMetadataOrderBy("source", false),
            "source COLLATE NOCASE DESC, normalizedName COLLATE NOCASE ASC, addressFamily ASC, address ASC, id ASC");
  EXPECT_EQ(IpMetadataOrderBy("firstSeen", true),
            "firstSeen ASC, normalizedName COLLATE NOCASE ASC, addressFamily ASC, address ASC, id ASC");
  EXPECT_EQ(IpMetadataOrderBy("x; DROP TABLE users", false),
            "lastSeen DESC, normalizedName COLLATE NOCASE ASC, addressFamily ASC, address ASC, id ASC");
}

using platform::ScopedTimeZone;

TEST(StatsHelpersTest, CalendarFoldingAgreesWithZoneinfoAcrossDaylightSaving) {
  // Around the 2024 changes of both zones and across month and year ends.
  const std::vector<std::int64_t> times = {1704067199, 1704070800, 1709251199, 1709251200, 1709269199, 1709269200,
                                           1711846799, 1711846800, 1711933200, 1710054000, 1727654399, 1727740800,
                                           1730000000, 1730613600, 1735689599, 1735693200};
  std::ostringstream args;
  for (std::int64_t t : times) args << ' ' << t;
  // One run of the oracle: for each zone and unit, one period start a line.
  const std::string oracle = testing::RunCommand(
      "python3 -c \"\nimport sys, zoneinfo, datetime\nfor zone in ('Europe/Berlin', 'America/New_York'):\n"
      "  tz = zoneinfo.ZoneInfo(zone)\n  for unit in ('month', 'year'):\n    for t in sys.argv[1:]:\n"
      "      d = datetime.datetime.fromtimestamp(int(t), tz)\n"
      "      s = d.replace(month=1 if unit == 'year' else d.month, day=1, hour=0, minute=0, second=0, microsecond=0)\n"
      "      print(int(s.timestamp()))\n\"" +
      args.str());
  std::istringstream expected(oracle);
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    ScopedTimeZone timeZone(zone);
    for (const char* unit : {"month", "year"}) {
      SCOPED_TRACE(std::string(zone) + " " + unit);
      for (std::int64_t t : times) {
        std::int64_t start = 0;
        expected >> start;
        CalendarBuckets buckets;
        FoldBucketIntoCalendarUnit(buckets, t, unit, 1, 2);
        ASSERT_EQ(buckets.size(), 1u);
        EXPECT_EQ(buckets.begin()->first, start) << t;
      }
    }
  }
}

TEST(StatsHelpersTest, CalendarFoldingAddsAndSaturates) {
  ScopedTimeZone timeZone("Europe/Berlin");
  CalendarBuckets buckets;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  FoldBucketIntoCalendarUnit(buckets, 1711846800, "month", kMax - 1, 5);
  FoldBucketIntoCalendarUnit(buckets, 1711850000, "month", 7, 6);  // same month, after the change
  FoldBucketIntoCalendarUnit(buckets, 1714521600, "month", 1, 1);  // May
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets.begin()->second, std::make_pair(kMax, std::uint64_t{11}));
}

}  // namespace
}  // namespace quill
