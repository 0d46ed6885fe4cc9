// Strict validation and lenient normalization of the detection settings.
#include <gtest/gtest.h>

#include "config/security_detection_settings.h"
#include "config/sensitive_service.h"

namespace quill {
namespace {

std::string ValidateDetection(const SecurityDetectionSettings& settings) {
  std::string error = "stale";
  const bool valid = settings.Validate(error);
  EXPECT_EQ(valid, error.empty());
  return error;
}

TEST(SecurityDetectionSettingsTest, EachRangeReportsItsOwnBounds) {
  struct Case {
    std::int32_t SecurityDetectionSettings::*member;
    std::int32_t bad;
    const char* message;
  };
  using S = SecurityDetectionSettings;
  const Case cases[] = {
      {&S::tcpProbeDistinctPorts, 2, "tcpProbeDistinctPorts must be between 3 and 1000."},
      {&S::tcpProbeWindowSeconds, 1801, "tcpProbeWindowSeconds must be between 10 and 1800."},
      {&S::tcpScanDistinctPorts, 1001, "tcpScanDistinctPorts must be between 3 and 1000."},
      {&S::tcpScanWindowSeconds, 9, "tcpScanWindowSeconds must be between 10 and 1800."},
      {&S::udpScanDistinctPorts, 9, "udpScanDistinctPorts must be between 10 and 1000."},
      {&S::udpScanWindowSeconds, 0, "udpScanWindowSeconds must be between 10 and 1800."},
      {&S::sensitiveTcpDistinctPorts, 13, "sensitiveTcpDistinctPorts must be between 2 and 12."},
      {&S::sensitiveTcpAttempts, 2, "sensitiveTcpAttempts must be between 3 and 1000."},
      {&S::sensitiveUdpAttempts, -1, "sensitiveUdpAttempts must be between 10 and 1000."},
      {&S::sensitivePortWindowSeconds, 1801,
       "sensitivePortWindowSeconds must be between 10 and 1800."},
  };
  EXPECT_EQ(ValidateDetection(S()), "");
  for (const Case& c : cases) {
    S settings;
    settings.*c.member = c.bad;
    EXPECT_EQ(ValidateDetection(settings), c.message);
  }
}

TEST(SecurityDetectionSettingsTest, ScanMustExceedProbe) {
  SecurityDetectionSettings settings;
  settings.tcpScanDistinctPorts = settings.tcpProbeDistinctPorts;
  EXPECT_EQ(ValidateDetection(settings),
            "tcpScanDistinctPorts must be greater than tcpProbeDistinctPorts.");
  settings = {};
  settings.tcpScanWindowSeconds = settings.tcpProbeWindowSeconds;
  EXPECT_EQ(ValidateDetection(settings), "");
  settings.tcpScanWindowSeconds = settings.tcpProbeWindowSeconds - 1;
  EXPECT_EQ(ValidateDetection(settings),
            "tcpScanWindowSeconds must be at least tcpProbeWindowSeconds.");
}

TEST(SecurityDetectionSettingsTest, OnlyTheFirstFailureIsReported) {
  SecurityDetectionSettings settings;
  settings.tcpProbeDistinctPorts = 2;
  settings.tcpScanWindowSeconds = 5;
  EXPECT_EQ(ValidateDetection(settings), "tcpProbeDistinctPorts must be between 3 and 1000.");
}

TEST(SecurityDetectionSettingsTest, ResetThresholdsKeepsTheSwitches) {
  SecurityDetectionSettings settings;
  settings.udpScanWindowSeconds = 1;
  settings.portScanDetectionEnabled = false;
  settings.ResetThresholds();
  SecurityDetectionSettings expected;
  expected.portScanDetectionEnabled = false;
  EXPECT_EQ(settings, expected);
}

TEST(SensitiveServicesTest, PredefinedList) {
  const auto& services = PredefinedSensitiveServices();
  ASSERT_EQ(services.size(), 17u);
  EXPECT_EQ(&services, &PredefinedSensitiveServices());
  EXPECT_EQ(services[0],
            (SensitiveService{"FTP", kProtocolTcp, 21, true, kSensitiveLevelHigh, true}));
  EXPECT_EQ(services[8], (SensitiveService{"NetBIOS Name Service", kProtocolUdp, 137, true,
                                           kSensitiveLevelNormal, true}));
  EXPECT_EQ(services[16], (SensitiveService{"Alternate HTTPS", kProtocolTcp, 8443, true,
                                            kSensitiveLevelHigh, true}));
  std::string error;
  EXPECT_TRUE(ValidateSensitiveServices(services, error)) << error;
  EXPECT_EQ(NormalizeSensitiveServices(services), services);
}

TEST(SensitiveServicesTest, NameRules) {
  EXPECT_TRUE(IsValidSensitiveServiceName(std::string(64, 'a')));
  EXPECT_FALSE(IsValidSensitiveServiceName(std::string(65, 'a')));
  EXPECT_TRUE(IsValidSensitiveServiceName("Caf\xC3\xA9 \xFF"));
  for (std::string_view name : {"", " x", "x ", "x\t", "\nx",
                                "a\x01"
                                "b",
                                "a\x7F", "a\x1F"}) {
    EXPECT_FALSE(IsValidSensitiveServiceName(name)) << name;
  }
}

std::vector<SensitiveService> WithCustom(std::vector<SensitiveService> extra) {
  std::vector<SensitiveService> list = PredefinedSensitiveServices();
  list.insert(list.end(), extra.begin(), extra.end());
  return list;
}

SensitiveService Custom(std::string name, std::uint16_t port,
                        std::uint8_t protocol = kProtocolTcp) {
  return SensitiveService{std::move(name), protocol, port, true, kSensitiveLevelNormal, false};
}

std::string ValidateList(const std::vector<SensitiveService>& list) {
  std::string error = "stale";
  const bool valid = ValidateSensitiveServices(list, error);
  EXPECT_EQ(valid, error.empty());
  return error;
}

TEST(SensitiveServicesTest, ValidationMessagesInRuleOrder) {
  SensitiveService noPort = Custom("bad name ", 0);
  SensitiveService badName = Custom(" bad", 9000);
  badName.level = 7;
  SensitiveService badLevel = Custom("Lvl", 9001);
  badLevel.level = 2;
  SensitiveService badProtocol = Custom("Icmp", 1, 1);
  SensitiveService fakePredefined = Custom("DNS", 53, kProtocolUdp);
  fakePredefined.predefined = true;
  EXPECT_EQ(ValidateList(WithCustom({noPort})),
            "Each sensitive service must use TCP or UDP and a port from 1 to 65535.");
  EXPECT_EQ(ValidateList(WithCustom({badProtocol})),
            "Each sensitive service must use TCP or UDP and a port from 1 to 65535.");
  EXPECT_EQ(ValidateList(WithCustom({badName})),
            "Sensitive service names must contain 1 to 64 printable characters.");
  EXPECT_EQ(ValidateList(WithCustom({badLevel})),
            "Sensitive service level must be normal or high.");
  EXPECT_EQ(ValidateList(WithCustom({Custom("A", 8000), Custom("B", 8000)})),
            "Sensitive service TCP port 8000 is duplicated.");
  EXPECT_EQ(ValidateList(WithCustom({Custom("A", 8000), Custom("B", 8000, kProtocolUdp)})), "");
  EXPECT_EQ(ValidateList(WithCustom({fakePredefined})),
            "Only built-in protocol and port identities may be marked predefined.");
}

TEST(SensitiveServicesTest, BuiltinsMustKeepTheirIdentity) {
  auto list = PredefinedSensitiveServices();
  list[6].name = "Secure web";
  EXPECT_EQ(ValidateList(list),
            "Predefined service TCP 443 cannot be renamed or converted to a custom service.");
  list = PredefinedSensitiveServices();
  list[6].predefined = false;
  EXPECT_EQ(ValidateList(list),
            "Predefined service TCP 443 cannot be renamed or converted to a custom service.");
  list = PredefinedSensitiveServices();
  list[6].enabled = false;
  list[6].level = kSensitiveLevelNormal;
  std::swap(list[0], list[16]);  // order is free
  EXPECT_EQ(ValidateList(list), "");
}

TEST(SensitiveServicesTest, EveryBuiltinIsRequired) {
  auto list = PredefinedSensitiveServices();
  list.erase(list.begin() + 1);
  EXPECT_EQ(ValidateList(list), "Predefined service TCP 22 is required.");
  EXPECT_EQ(ValidateList({}), "Predefined service TCP 21 is required.");
  list = PredefinedSensitiveServices();
  list.erase(list.begin() + 8);
  EXPECT_EQ(ValidateList(list), "Predefined service UDP 137 is required.");
}

std::vector<SensitiveService> ManyCustom(int count) {
  std::vector<SensitiveService> extra;
  for (int i = 0; i < count; ++i) extra.push_back(Custom("C" + std::to_string(i), 10000 + i));
  return extra;
}

TEST(SensitiveServicesTest, AtMost128Custom) {
  EXPECT_EQ(ValidateList(WithCustom(ManyCustom(128))), "");
  EXPECT_EQ(ValidateList(WithCustom(ManyCustom(129))),
            "At most 128 custom sensitive services are allowed.");
  const auto normalized = NormalizeSensitiveServices(WithCustom(ManyCustom(129)));
  ASSERT_EQ(normalized.size(), 17u + 128u);
  EXPECT_EQ(normalized.back().name, "C127");
}

TEST(SensitiveServicesTest, NormalizationPutsBuiltinsFirstAndDropsInvalidEntries) {
  SensitiveService trimmed = Custom(" \tPadded\r\n", 9000);
  SensitiveService fakePredefined = Custom("DNS", 53, kProtocolUdp);
  fakePredefined.predefined = true;
  SensitiveService renamedSsh{"Secure shell", kProtocolTcp, 22, false, 5, false};
  SensitiveService secondSsh{"SSH", kProtocolTcp, 22, true, kSensitiveLevelNormal, true};
  SensitiveService badLevel = Custom("Lvl", 9001);
  badLevel.level = -1;
  const std::vector<SensitiveService> input{Custom("First", 8000), trimmed,         renamedSsh,
                                            fakePredefined,        secondSsh,       badLevel,
                                            Custom("Dup", 8000),   Custom("", 9002)};
  const auto normalized = NormalizeSensitiveServices(input);
  ASSERT_EQ(normalized.size(), 19u);
  for (std::size_t i = 0; i < 17; ++i) {
    EXPECT_EQ(normalized[i].name, PredefinedSensitiveServices()[i].name);
    EXPECT_TRUE(normalized[i].predefined);
  }
  // The first SSH entry wins: its flag is kept, its invalid level replaced.
  EXPECT_EQ(normalized[1],
            (SensitiveService{"SSH", kProtocolTcp, 22, false, kSensitiveLevelHigh, true}));
  EXPECT_EQ(normalized[17], Custom("First", 8000));
  EXPECT_EQ(normalized[18], Custom("Padded", 9000));
  std::string error;
  EXPECT_TRUE(ValidateSensitiveServices(normalized, error)) << error;
}

TEST(SensitiveServicesTest, NormalizingEmptyListGivesTheBuiltins) {
  EXPECT_EQ(NormalizeSensitiveServices({}), PredefinedSensitiveServices());
}

}  // namespace
}  // namespace quill
