#include "host/service_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/environment.h"
#include "platform/event_log.h"
#include "platform/power.h"

namespace quill {
namespace {

TEST(ServiceRuntimeTest, AnUnsecurableDataFolderEndsRunWith5AndOneEventLogEntry) {
  platform::SetEnvironmentVariable(u"ProgramData", std::nullopt);
  platform::EventLogObserver events;
  bool called = false;
  {
    ServiceRuntime runtime;
    EXPECT_EQ(runtime.Run([&] { called = true; }), ServiceRuntime::kDataFolderFailed);
  }
  EXPECT_FALSE(called);
  const auto records = events.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, platform::EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].text,
            u"Quillmarrow could not secure its data folder and did not start. ProgramData is "
            u"unavailable; refusing an alternate service data location (0x80070003)");
}

TEST(ServiceRuntimeTest, TheStopRequestActsOnceAndMayComeBeforeRun) {
  ServiceRuntime runtime;
  runtime.RequestStop();
  runtime.RequestStop();
  EXPECT_TRUE(runtime.StopRequested());
  EXPECT_FALSE(runtime.WorkerStuck());
}

TEST(ServiceRuntimeTest, SuspendAndResumeSetThePowerState) {
  ServiceRuntime runtime;
  runtime.OnPowerEvent(platform::PBT_APMSUSPEND, nullptr);
  EXPECT_TRUE(runtime.PowerQuiesced());
  runtime.OnPowerEvent(platform::PBT_APMRESUMEAUTOMATIC, nullptr);  // changes nothing
  EXPECT_TRUE(runtime.PowerQuiesced());
  runtime.OnPowerEvent(platform::PBT_APMRESUMESUSPEND, nullptr);
  EXPECT_FALSE(runtime.PowerQuiesced());
}

}  // namespace
}  // namespace quill
