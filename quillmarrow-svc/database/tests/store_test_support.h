// Shared vocabulary of the store tests (policies, statistics, address
// names): an open database on a manual clock, registered identities, the
// text of a raised error and a scoped process time zone.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/tests/app_db_fixture.h"
#include "platform/scoped_time_zone.h"
#include "platform/error.h"
#include "platform/manual_clock.h"
#include "platform/text.h"

namespace quill::testing {

class StoreTest : public AppDbTest {
 protected:
  // 2026-01-01 00:00:00 UTC, the manual clock's start.
  static constexpr std::int64_t kNow = 1767225600;

  void SetUp() override { db_.Open(); }

  // Registers a program of its own identity; its ids are filled.
  ObservedApp Register(std::u16string path, std::u16string sid = u"S-1-5-21-1-2-3-1001") {
    std::vector<ObservedApp> apps{ObservedApp{1, 0, 0, u"", std::move(path), std::move(sid)}};
    db_.UpsertApps(apps);
    EXPECT_GT(apps[0].appIdentityId, 0);
    return apps[0];
  }
  std::int64_t NewIdentity(const std::u16string& path) { return Register(path).appIdentityId; }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
};

// The UTF-8 message of the HresultError that `call` raises; fails the test
// when it raises nothing or something else.
template <typename Call>
std::string ErrorOf(Call&& call) {
  try {
    call();
  } catch (const platform::HresultError& error) {
    EXPECT_EQ(error.code(), platform::E_FAIL);
    return platform::Utf16ToUtf8(error.message());
  }
  ADD_FAILURE() << "no error raised";
  return {};
}

using platform::ScopedTimeZone;

}  // namespace quill::testing
