// The device client against a scripted device.
#include "firewall/quillmarrow_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>

#include "firewall/tests/ask_batch_builder.h"
#include "firewall/tests/scripted_device_test.h"
#include "firewall/tests/thrown_error.h"
#include "platform/error.h"
#include "platform/ip_adapters.h"
#include "quilldrv/control_interface.h"

namespace quill {
namespace {

using platform::HresultFromWin32;
using testing::Bytes;
using testing::ErrorOutput;
using testing::GetU32;
using testing::ScriptedAnswer;
using testing::ScriptedCall;
using testing::U32Bytes;

class QuillmarrowDeviceTest : public testing::ScriptedDeviceTest {
 protected:
  // A reply that needs `needed` bytes: smaller buffers get the size report.
  void AnswerAskBatch(Bytes batch) {
    script_.On(IOCTL_QUILL_GET_ASK_REQUESTS,
               [batch](const ScriptedCall& call) { return testing::SizedAnswer(batch, call.outputLength); });
  }

  void AcceptVerdicts() {
    script_.On(IOCTL_QUILL_SET_VERDICT, [](const ScriptedCall&) { return ScriptedAnswer{}; });
  }
};

TEST_F(QuillmarrowDeviceTest, OpenAsksForReadAndWriteOnceAndReportsTheOpenError) {
  device_.Open();
  device_.Open();
  EXPECT_EQ(script_.Opens(), 1);
  EXPECT_EQ(script_.LastAccess(), platform::GENERIC_READ | platform::GENERIC_WRITE);
  EXPECT_TRUE(device_.IsOpen());

  QuillmarrowDevice second;
  script_.SetOpenStatus(platform::STATUS_DEVICE_BUSY);
  EXPECT_EQ(testing::ThrownError([&] { second.Open(); }).code(), HresultFromWin32(platform::ERROR_BUSY));
  EXPECT_FALSE(second.IsOpen());
}

TEST_F(QuillmarrowDeviceTest, RequestsBeforeOpenAndAfterCloseAreRefused) {
  const auto notOpen = [&] { return testing::ThrownError([&] { device_.ResetCounters(); }); };
  EXPECT_EQ(notOpen().code(), static_cast<platform::HRESULT>(0x8007139F));
  EXPECT_EQ(notOpen().message(), u"Device is not open");
  device_.Open();
  script_.On(IOCTL_QUILL_RESET_COUNTERS, [](const ScriptedCall&) { return ScriptedAnswer{}; });
  device_.ResetCounters();
  device_.Close();
  EXPECT_EQ(script_.Closes(), 1);
  EXPECT_EQ(notOpen().message(), u"Device is not open");
  EXPECT_EQ(script_.Calls().size(), 1u);
  device_.Close();  // nothing open: no effect
  device_.Open();
  device_.ResetCounters();
  EXPECT_EQ(script_.Calls().size(), 2u);
}

TEST_F(QuillmarrowDeviceTest, CloseEndsAParkedWaitPromptly) {
  script_.Park(IOCTL_QUILL_WAIT_EVENT);
  device_.Open();
  auto loop = std::async(std::launch::async, [&] {
    QUILL_EVENT_NOTIFICATION notification{};
    std::uint32_t bytes = 0;
    device_.DeviceIoControlSync(IOCTL_QUILL_WAIT_EVENT, nullptr, 0, &notification, sizeof(notification), &bytes);
  });
  while (script_.ParkedCount() == 0) std::this_thread::yield();
  // Other requests run while the wait is parked.
  script_.On(IOCTL_QUILL_RESET_COUNTERS, [](const ScriptedCall&) { return ScriptedAnswer{}; });
  device_.ResetCounters();
  device_.Close();
  ASSERT_EQ(loop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(testing::ThrownError([&] { loop.get(); }).code(), HresultFromWin32(platform::ERROR_OPERATION_ABORTED));
}

TEST_F(QuillmarrowDeviceTest, FailureReportsTheByteCountAndTheWindowsError) {
  device_.Open();
  script_.On(IOCTL_QUILL_GET_NODE_CHART,
             [](const ScriptedCall&) { return ScriptedAnswer{platform::STATUS_INVALID_PARAMETER, 12, {}}; });
  std::uint8_t out[48] = {};
  std::uint32_t bytes = 0;
  const platform::HresultError error = testing::ThrownError(
      [&] { device_.DeviceIoControlSync(IOCTL_QUILL_GET_NODE_CHART, nullptr, 0, out, sizeof(out), &bytes); });
  EXPECT_EQ(error.code(), platform::E_INVALIDARG);
  EXPECT_EQ(bytes, 12u);
}

TEST_F(QuillmarrowDeviceTest, MoreBytesThanTheBufferIsRefused) {
  device_.Open();
  script_.On(IOCTL_QUILL_GET_NODE_CHART, [](const ScriptedCall& call) {
    return ScriptedAnswer{platform::STATUS_SUCCESS, call.outputLength + 1, {}};
  });
  std::uint8_t out[48] = {};
  const platform::HresultError error = testing::ThrownError(
      [&] { device_.DeviceIoControlSync(IOCTL_QUILL_GET_NODE_CHART, nullptr, 0, out, sizeof(out), nullptr); });
  EXPECT_EQ(error.code(), HresultFromWin32(platform::ERROR_INVALID_DATA));
  EXPECT_EQ(error.message(), u"Driver output exceeded the supplied buffer");
}

// The same driver, with the output of an error status returned and dropped:
// with the size report the buffer jumps to the stated size, without it it
// doubles until the batch fits.
class GrowingBufferTest : public QuillmarrowDeviceTest, public ::testing::WithParamInterface<ErrorOutput> {};

TEST_P(GrowingBufferTest, GrowsBySizeReportOrByDoubling) {
  script_.SetErrorOutput(GetParam());
  std::vector<Bytes> records;
  for (std::uint64_t id = 1; id <= 60; ++id) {
    testing::AskRecordSpec spec;
    spec.requestId = id;
    records.push_back(testing::EncodeAskRecord(spec));
  }
  const Bytes batch = testing::EncodeAskBatch(records);
  ASSERT_GT(batch.size(), 8192u);
  ASSERT_LT(batch.size(), 16384u);
  AnswerAskBatch(batch);
  device_.Open();
  EXPECT_EQ(device_.GetAppFwRequests().size(), 60u);
  const std::uint32_t size = static_cast<std::uint32_t>(batch.size());
  if (GetParam() == ErrorOutput::Returned) {
    EXPECT_THAT(OutputLengthsOf(IOCTL_QUILL_GET_ASK_REQUESTS), ::testing::ElementsAre(4096u, size));
  } else {
    EXPECT_THAT(OutputLengthsOf(IOCTL_QUILL_GET_ASK_REQUESTS), ::testing::ElementsAre(4096u, 8192u, 16384u));
  }
}

TEST_P(GrowingBufferTest, MoreDataAlsoGrowsAndTheLimitStopsIt) {
  script_.SetErrorOutput(GetParam());
  script_.On(IOCTL_QUILL_GET_ASK_REQUESTS, [](const ScriptedCall&) {
    return ScriptedAnswer{platform::STATUS_BUFFER_OVERFLOW, 4, U32Bytes(0)};
  });
  device_.Open();
  const platform::HresultError error = testing::ThrownError([&] { device_.GetAppFwRequests(); });
  EXPECT_EQ(error.code(), platform::E_OUTOFMEMORY);
  EXPECT_EQ(error.message(), u"GetAppFwRequests exceeded the maximum buffer size");
  const std::vector<std::uint32_t> lengths = OutputLengthsOf(IOCTL_QUILL_GET_ASK_REQUESTS);
  ASSERT_EQ(lengths.size(), 13u);  // 4 KiB .. 16 MiB
  EXPECT_EQ(lengths.back(), 16u << 20);
}

INSTANTIATE_TEST_SUITE_P(ErrorOutput, GrowingBufferTest,
                         ::testing::Values(ErrorOutput::Returned, ErrorOutput::Dropped),
                         [](const auto& info) { return info.param == ErrorOutput::Returned ? "Returned" : "Dropped"; });

TEST_F(QuillmarrowDeviceTest, StatedSizeBeyondTheLimitFailsWithoutTrying) {
  script_.SetErrorOutput(ErrorOutput::Returned);
  script_.On(IOCTL_QUILL_GET_ASK_REQUESTS, [](const ScriptedCall&) {
    return ScriptedAnswer{platform::STATUS_BUFFER_TOO_SMALL, 4, U32Bytes((16u << 20) + 1)};
  });
  device_.Open();
  EXPECT_EQ(testing::ThrownError([&] { device_.GetAppFwRequests(); }).code(), platform::E_OUTOFMEMORY);
  EXPECT_EQ(script_.CallsOf(IOCTL_QUILL_GET_ASK_REQUESTS).size(), 1u);
}

TEST_F(QuillmarrowDeviceTest, OtherReadFailuresPassUnchanged) {
  script_.On(IOCTL_QUILL_GET_ASK_REQUESTS,
             [](const ScriptedCall&) { return ScriptedAnswer{platform::STATUS_ACCESS_DENIED, 0, {}}; });
  device_.Open();
  EXPECT_EQ(testing::ThrownError([&] { device_.GetAppFwRequests(); }).code(), platform::E_ACCESSDENIED);
}

TEST_F(QuillmarrowDeviceTest, UnusableHeldRequestIsBlockedLoggedAndTheRestReturned) {
  testing::AskRecordSpec first;
  first.requestId = 10;
  testing::AskRecordSpec noPath;
  noPath.requestId = 11;
  noPath.processId = 99;
  noPath.imagePath.clear();
  testing::AskRecordSpec badIdentity;
  badIdentity.requestId = 12;
  badIdentity.identityKind = 3;
  testing::AskRecordSpec last;
  last.requestId = 13;
  AnswerAskBatch(testing::EncodeAskBatch({testing::EncodeAskRecord(first), testing::EncodeAskRecord(noPath),
                                          testing::EncodeAskRecord(badIdentity), testing::EncodeAskRecord(last)}));
  AcceptVerdicts();
  device_.Open();
  const std::vector<AppFwRequest> requests = device_.GetAppFwRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].requestId, 10u);
  EXPECT_EQ(requests[1].requestId, 13u);
  const std::vector<ScriptedCall> verdicts = script_.CallsOf(IOCTL_QUILL_SET_VERDICT);
  ASSERT_EQ(verdicts.size(), 2u);
  const Bytes blockEleven{11, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(verdicts[0].input, blockEleven);
  EXPECT_EQ(GetU32(verdicts[1].input, 0), 12u);
  EXPECT_EQ(GetU32(verdicts[1].input, 8), QUILL_VERDICT_BLOCK);
  const std::string log = LogText();
  EXPECT_THAT(log, ::testing::HasSubstr(
                       "Invalid identity in a driver firewall request; requestId=11 processId=99 reason=no image path"));
  EXPECT_THAT(log, ::testing::HasSubstr("requestId=12"));
}

TEST_F(QuillmarrowDeviceTest, FailedBlockOfAnUnusableRequestIsLoggedAndTheBatchStillReturned) {
  testing::AskRecordSpec noPath;
  noPath.requestId = 21;
  noPath.imagePath.clear();
  testing::AskRecordSpec good;
  good.requestId = 22;
  AnswerAskBatch(testing::EncodeAskBatch({testing::EncodeAskRecord(noPath), testing::EncodeAskRecord(good)}));
  script_.On(IOCTL_QUILL_SET_VERDICT,
             [](const ScriptedCall&) { return ScriptedAnswer{platform::STATUS_NOT_FOUND, 0, {}}; });
  device_.Open();
  ASSERT_EQ(device_.GetAppFwRequests().size(), 1u);
  EXPECT_THAT(LogText(), ::testing::HasSubstr("Failed to block invalid driver firewall request 21 (0x80070490)"));
}

TEST_F(QuillmarrowDeviceTest, BadBatchHeaderFailsTheWholeCall) {
  AnswerAskBatch(testing::EncodeAskBatch({testing::EncodeAskRecord({})}, 2));
  device_.Open();
  EXPECT_EQ(testing::ThrownError([&] { device_.GetAppFwRequests(); }).message(), u"Invalid driver request batch");
  EXPECT_TRUE(script_.CallsOf(IOCTL_QUILL_SET_VERDICT).empty());
}

TEST_F(QuillmarrowDeviceTest, VerdictIsSixteenBytesWithReservedZero) {
  AcceptVerdicts();
  device_.Open();
  device_.SendVerdict(0x0102030405060708, QUILL_VERDICT_ALLOW);
  const std::vector<ScriptedCall> calls = script_.CallsOf(IOCTL_QUILL_SET_VERDICT);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input, (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(calls[0].outputLength, 0u);
}

TEST_F(QuillmarrowDeviceTest, IdentityContract) {
  struct Case {
    ScriptedAnswer answer;
    platform::HRESULT code;
    std::u16string_view message;
  };
  const std::u16string_view unsupported =
      u"The loaded Quillmarrow driver does not support identity-scoped firewall rules. Update both components.";
  const std::u16string_view different =
      u"Quillmarrow service and driver use different firewall identity contracts. Update both components.";
  const platform::HRESULT mismatch = static_cast<platform::HRESULT>(0x8007051A);
  const Case cases[] = {
      {{platform::STATUS_INVALID_DEVICE_REQUEST, 0, {}}, mismatch, unsupported},
      {{platform::STATUS_NOT_SUPPORTED, 0, {}}, mismatch, unsupported},
      {{platform::STATUS_SUCCESS, 4, U32Bytes(2)}, mismatch, different},
      {{platform::STATUS_SUCCESS, 3, U32Bytes(1)}, mismatch, different},
      {{platform::STATUS_ACCESS_DENIED, 0, {}}, platform::E_ACCESSDENIED, u"Access is denied."},
  };
  device_.Open();
  for (const Case& c : cases) {
    script_.On(IOCTL_QUILL_GET_IDENTITY_CONTRACT, [&](const ScriptedCall&) { return c.answer; });
    const platform::HresultError error = testing::ThrownError([&] { device_.VerifyIdentityContract(); });
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), c.message);
  }
  script_.On(IOCTL_QUILL_GET_IDENTITY_CONTRACT,
             [](const ScriptedCall&) { return ScriptedAnswer{platform::STATUS_SUCCESS, 4, U32Bytes(1)}; });
  device_.VerifyIdentityContract();
}

platform::AdapterAddresses EthernetWith(std::uint32_t ifIndex, std::vector<platform::AdapterAddress> unicast) {
  platform::AdapterAddresses adapter;
  adapter.ifIndex = ifIndex;
  adapter.adapterName = "{" + std::to_string(ifIndex) + "}";
  adapter.unicast = std::move(unicast);
  return adapter;
}

// The settings block read back at the offsets of the driver's layout.
TEST_F(QuillmarrowDeviceTest, SettingsBlockWithMoreThanThirtyTwoPrefixes) {
  std::vector<platform::AdapterAddress> addresses;
  for (std::uint8_t i = 0; i < 40; ++i) addresses.push_back({platform::kAfInet, {10, i, 0, 7}, 16});
  platform::ScopedAdapterTable adapters({EthernetWith(3, addresses)});
  script_.On(IOCTL_QUILL_SET_CONFIG, [](const ScriptedCall&) { return ScriptedAnswer{}; });
  device_.Open();
  DriverRuntimeConfig config;
  config.cnnStatsEnabled = true;
  config.cnnRetentionDelaySeconds = 90;
  config.discardTelemetryEnabled = true;
  config.discardEventQueueCapacity = 1000;
  config.discardEventBatchMaxCount = 50;
  config.chartFlags = kTopChartsFlag | kConnectionChartsFlag;
  config.topChartIntervalMinutes = 1440;
  config.appChartIntervalMinutes = 1;
  config.instanceChartIntervalMinutes = 2;
  config.connectionChartIntervalMinutes = 3;
  device_.SetRuntimeConfig(config);
  const std::vector<ScriptedCall> calls = script_.CallsOf(IOCTL_QUILL_SET_CONFIG);
  ASSERT_EQ(calls.size(), 1u);
  const Bytes& block = calls[0].input;
  ASSERT_EQ(block.size(), 816u);
  EXPECT_EQ(calls[0].outputLength, 0u);
  EXPECT_EQ(GetU32(block, 0), 0x3Fu);
  EXPECT_EQ(block[4], 1);
  EXPECT_EQ(block[5], 1);
  EXPECT_EQ(block[6] | block[7], 0);
  EXPECT_EQ(GetU32(block, 8), 90u);
  EXPECT_EQ(GetU32(block, 12), 1000u);
  EXPECT_EQ(GetU32(block, 16), 50u);
  EXPECT_EQ(GetU32(block, 20), 0x9u);
  EXPECT_EQ(GetU32(block, 24), 86400u);
  EXPECT_EQ(GetU32(block, 28), 60u);
  EXPECT_EQ(GetU32(block, 32), 120u);
  EXPECT_EQ(GetU32(block, 36), 180u);
  EXPECT_EQ(GetU32(block, 40), 32u);
  EXPECT_EQ(GetU32(block, 44), 0u) << "reserved";
  for (std::size_t i = 0; i < 32; ++i) {
    const std::size_t at = 48 + 24 * i;
    EXPECT_EQ(GetU32(block, at), 4u);
    EXPECT_EQ(GetU32(block, at + 4), 16u);
    EXPECT_EQ(Bytes(block.begin() + at + 8, block.begin() + at + 24),
              (Bytes{10, static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
}

TEST_F(QuillmarrowDeviceTest, OutOfRangeSettingsSendNothing) {
  struct Case {
    void (*change)(DriverRuntimeConfig&);
    std::u16string_view message;
  };
  const Case cases[] = {
      {[](DriverRuntimeConfig& c) { c.cnnRetentionDelaySeconds = -1, c.topChartIntervalMinutes = 0; },
       u"cnnRetentionDelaySeconds must be non-negative"},
      {[](DriverRuntimeConfig& c) { c.discardEventQueueCapacity = -1; }, u"discard telemetry limits must be non-negative"},
      {[](DriverRuntimeConfig& c) { c.discardEventBatchMaxCount = -1; }, u"discard telemetry limits must be non-negative"},
      {[](DriverRuntimeConfig& c) { c.connectionChartIntervalMinutes = 0; }, u"chart intervals must be positive"},
      {[](DriverRuntimeConfig& c) { c.appChartIntervalMinutes = 1441; }, u"chart intervals must not exceed 24 hours"},
  };
  script_.On(IOCTL_QUILL_SET_CONFIG, [](const ScriptedCall&) { return ScriptedAnswer{}; });
  device_.Open();
  for (const Case& c : cases) {
    DriverRuntimeConfig config;
    c.change(config);
    const platform::HresultError error = testing::ThrownError([&] { device_.SetRuntimeConfig(config); });
    EXPECT_EQ(error.code(), platform::E_INVALIDARG);
    EXPECT_EQ(error.message(), c.message);
  }
  EXPECT_TRUE(script_.Calls().empty());
}

TEST_F(QuillmarrowDeviceTest, UnknownIdentityOverTheCache) {
  device_.Open();
  EXPECT_FALSE(device_.HasUnknownRequestIdentity({}));
  AppFwRequest request;
  request.imagePath = u"C:\\a.exe";
  EXPECT_TRUE(device_.HasUnknownRequestIdentity({&request, 1}));
  EXPECT_TRUE(device_.GetKnownApps().empty());
}

}  // namespace
}  // namespace quill
