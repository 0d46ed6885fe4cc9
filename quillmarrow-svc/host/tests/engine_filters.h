// The filters of an in-process filtering engine as the tests look at them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/filtering_engine.h"

namespace quill::testing {

// Every filter, read through a session of its own.
inline std::vector<platform::WfpFilter> AllEngineFilters(platform::FilteringEngine& engine) {
  platform::WfpHandle session = 0;
  EXPECT_EQ(engine.OpenSession({}, session), platform::S_OK);
  platform::WfpHandle enumeration = 0;
  EXPECT_EQ(engine.CreateFilterEnum(session, nullptr, enumeration), platform::S_OK);
  std::vector<platform::WfpFilter> filters;
  EXPECT_EQ(engine.EnumFilters(session, enumeration, 100000, filters), platform::S_OK);
  engine.DestroyFilterEnum(session, enumeration);
  engine.CloseSession(session);
  return filters;
}

// The display names of the service's rule filters, sorted.
inline std::vector<std::u16string> RuleFilterNames(platform::FilteringEngine& engine) {
  std::vector<std::u16string> names;
  for (const platform::WfpFilter& filter : AllEngineFilters(engine)) {
    if (filter.displayData.description == u"Quillmarrow runtime app firewall rule") {
      names.push_back(filter.displayData.name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quill::testing
