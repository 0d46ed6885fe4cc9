// Reading filters of the engine in batches of 128 through an enumeration
// handle that is destroyed on every exit.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/filtering_engine_api.h"
#include "platform/guid.h"
#include "platform/wfp_objects.h"

namespace quill {

// The service's texts for a failed creation and a failed batch.
struct EnumerationTexts {
  std::u16string_view create;
  std::u16string_view next;
};

inline constexpr std::uint32_t kFilterEnumBatch = 128;

// The filters of the service's provider on one layer, boot-time and disabled
// ones included, whatever their action.
platform::WfpFilterEnumTemplate ServiceLayerTemplate(const platform::Guid& layerKey);

// One enumeration handle of a session. Throws HresultError with the texts
// when the handle cannot be created or a batch cannot be read.
class FilterEnumeration {
 public:
  // `filterTemplate` null: every filter of the engine.
  FilterEnumeration(platform::FilteringEngineApi& engine, platform::WfpHandle session,
                    const platform::WfpFilterEnumTemplate* filterTemplate, EnumerationTexts texts);
  ~FilterEnumeration();
  FilterEnumeration(const FilterEnumeration&) = delete;
  FilterEnumeration& operator=(const FilterEnumeration&) = delete;

  // The next batch; false (and an empty batch) at the end.
  bool Next(std::vector<platform::WfpFilter>& batch);

 private:
  platform::FilteringEngineApi& engine_;
  platform::WfpHandle session_;
  platform::WfpHandle handle_ = 0;
  EnumerationTexts texts_;
};

// Runs `onBatch` for every batch of the enumeration, in order.
void ForEachFilterBatch(platform::FilteringEngineApi& engine, platform::WfpHandle session,
                        const platform::WfpFilterEnumTemplate* filterTemplate, EnumerationTexts texts,
                        const std::function<void(const std::vector<platform::WfpFilter>&)>& onBatch);

}  // namespace quill
