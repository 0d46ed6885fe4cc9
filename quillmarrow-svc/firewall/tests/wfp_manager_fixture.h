// For the WfpManager tests: a machine with program files, an in-process
// filtering engine, a manager whose pauses are counted, and a reader session
// that sees what the engine has committed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/firewall_rule.h"
#include "firewall/app_fw_request.h"
#include "firewall/wfp_manager.h"
#include "firewall/wfp_service_objects.h"
#include "platform/filtering_engine.h"
#include "platform/test_machine.h"
#include "quilldrv/wfp_contract.h"

namespace quill::testing {

class WfpManagerTest : public ::testing::Test {
 protected:
  WfpManagerTest() : engine_(machine_.HostPath(u"C:\\bfe")) {
    EXPECT_EQ(engine_.OpenSession({}, reader_), platform::S_OK);
    machine_.MakeFolder(u"C:\\Apps");
  }

  // An existing executable C:\Apps\<name>.exe.
  std::u16string Program(std::u16string_view name) {
    const std::u16string path = u"C:\\Apps\\" + std::u16string(name) + u".exe";
    machine_.WriteFile(path, "MZ");
    return path;
  }

  static FirewallRule Rule(std::u16string path, std::int32_t in, std::int32_t out, std::int64_t appId = 0) {
    FirewallRule rule;
    rule.appId = appId;
    rule.appIdentityId = appId * 10;
    rule.appPath = std::move(path);
    rule.fwActionIn = in;
    rule.fwActionOut = out;
    return rule;
  }

  static AppFwRequest PathRequest(std::u16string path) {
    AppFwRequest request;
    request.appId = 7;
    request.appIdentityId = 70;
    request.imagePath = std::move(path);
    return request;
  }
  static AppFwRequest PackageRequest(std::u16string path, std::u16string packageSid) {
    AppFwRequest request = PathRequest(std::move(path));
    request.identityKind = RequestIdentityKind::Package;
    request.packageSid = std::move(packageSid);
    return request;
  }
  static AppFwRequest ServiceRequest(std::u16string path, std::u16string serviceSid) {
    AppFwRequest request = PathRequest(std::move(path));
    request.identityKind = RequestIdentityKind::Service;
    request.serviceSids = {std::move(serviceSid)};
    return request;
  }

  // Every committed filter of the service's provider (disabled ones too), in id order.
  std::vector<platform::WfpFilter> ServiceFilters() {
    platform::WfpFilterEnumTemplate filterTemplate;
    filterTemplate.providerKey = QUILL_PROVIDER_KEY;
    filterTemplate.flags = platform::FWP_FILTER_ENUM_FLAG_INCLUDE_DISABLED | platform::FWP_FILTER_ENUM_FLAG_INCLUDE_BOOTTIME;
    return Filters(&filterTemplate);
  }
  std::vector<platform::WfpFilter> Filters(const platform::WfpFilterEnumTemplate* filterTemplate) {
    platform::WfpHandle handle = 0;
    EXPECT_EQ(engine_.CreateFilterEnum(reader_, filterTemplate, handle), platform::S_OK);
    std::vector<platform::WfpFilter> all;
    std::vector<platform::WfpFilter> batch;
    while (engine_.EnumFilters(reader_, handle, 1000, batch) == platform::S_OK && !batch.empty())
      all.insert(all.end(), batch.begin(), batch.end());
    engine_.DestroyFilterEnum(reader_, handle);
    return all;
  }
  std::vector<platform::WfpFilter> FiltersNamed(std::u16string_view name) {
    std::vector<platform::WfpFilter> named;
    for (platform::WfpFilter& filter : ServiceFilters())
      if (filter.displayData.name == name) named.push_back(std::move(filter));
    return named;
  }
  std::vector<platform::WfpFilter> RuleFilters() {
    std::vector<platform::WfpFilter> rules;
    for (platform::WfpFilter& filter : ServiceFilters())
      if (filter.displayData.description == kRuleFilterDescription) rules.push_back(std::move(filter));
    return rules;
  }
  static std::vector<std::uint64_t> IdsOf(const std::vector<platform::WfpFilter>& filters) {
    std::vector<std::uint64_t> ids;
    for (const platform::WfpFilter& filter : filters) ids.push_back(filter.filterId);
    return ids;
  }
  static std::vector<std::uint64_t> InstalledIds(const std::vector<RuntimeFilterAttribution>& records) {
    std::vector<std::uint64_t> ids;
    for (const RuntimeFilterAttribution& record : records)
      if (record.installedTime != 0) ids.push_back(record.filterId);
    return ids;
  }
  static std::vector<std::uint64_t> RetiredIds(const std::vector<RuntimeFilterAttribution>& records) {
    std::vector<std::uint64_t> ids;
    for (const RuntimeFilterAttribution& record : records)
      if (record.installedTime == 0) ids.push_back(record.filterId);
    return ids;
  }
  static std::vector<std::uint64_t> Sorted(std::vector<std::uint64_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  platform::TestMachine machine_;
  platform::FilteringEngine engine_;
  platform::WfpHandle reader_ = 0;
  std::vector<std::chrono::milliseconds> pauses_;
  WfpManager manager_{engine_, {[this](std::chrono::milliseconds pause) { pauses_.push_back(pause); }}};
};

}  // namespace quill::testing
