#include "firewall/wfp_filter_enumeration.h"

#include "firewall/wfp_engine_calls.h"
#include "quilldrv/wfp_contract.h"

namespace quill {

namespace p = platform;

p::WfpFilterEnumTemplate ServiceLayerTemplate(const p::Guid& layerKey) {
  p::WfpFilterEnumTemplate filterTemplate;
  filterTemplate.providerKey = QUILL_PROVIDER_KEY;
  filterTemplate.layerKey = layerKey;
  filterTemplate.enumType = p::FWP_FILTER_ENUM_OVERLAPPING;
  filterTemplate.flags = p::FWP_FILTER_ENUM_FLAG_INCLUDE_BOOTTIME | p::FWP_FILTER_ENUM_FLAG_INCLUDE_DISABLED;
  filterTemplate.actionMask = 0xFFFFFFFF;
  return filterTemplate;
}

FilterEnumeration::FilterEnumeration(p::FilteringEngineApi& engine, p::WfpHandle session,
                                     const p::WfpFilterEnumTemplate* filterTemplate, EnumerationTexts texts)
    : engine_(engine), session_(session), texts_(texts) {
  CheckEngineAnswer(engine_.CreateFilterEnum(session_, filterTemplate, handle_), texts_.create);
}

FilterEnumeration::~FilterEnumeration() { engine_.DestroyFilterEnum(session_, handle_); }

bool FilterEnumeration::Next(std::vector<p::WfpFilter>& batch) {
  CheckEngineAnswer(engine_.EnumFilters(session_, handle_, kFilterEnumBatch, batch), texts_.next);
  return !batch.empty();
}

void ForEachFilterBatch(p::FilteringEngineApi& engine, p::WfpHandle session,
                        const p::WfpFilterEnumTemplate* filterTemplate, EnumerationTexts texts,
                        const std::function<void(const std::vector<p::WfpFilter>&)>& onBatch) {
  FilterEnumeration enumeration(engine, session, filterTemplate, texts);
  std::vector<p::WfpFilter> batch;
  while (enumeration.Next(batch)) onBatch(batch);
}

}  // namespace quill
