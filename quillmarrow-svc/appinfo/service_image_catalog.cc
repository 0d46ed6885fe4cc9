#include "appinfo/service_image_catalog.h"

#include <vector>

#include "common/elapsed_time.h"
#include "common/fnv1a.h"
#include "common/service_log.h"
#include "common/text_conversion.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/process_security.h"
#include "platform/service_enumeration.h"
#include "platform/text.h"

namespace quill {
namespace {

constexpr std::chrono::seconds kRefreshInterval{60};
constexpr std::size_t kMaxExpandedLength = 32768;
constexpr std::size_t kMaxImageNameLength = 32768;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view SkipBlanks(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// ExpandEnvironmentStringsW within its length limits; empty when over them.
std::u16string Expand(std::u16string_view text) {
  std::u16string expanded = platform::ExpandEnvironmentStrings(text);
  if (expanded.size() + 1 > kMaxExpandedLength) return {};
  return expanded;
}

bool IsAbsoluteExe(std::u16string_view path) {
  const bool drive = path.size() >= 4 && path[1] == u':' && path[2] == u'\\';
  const bool unc = path.starts_with(u"\\\\");
  return (drive || unc) && path.ends_with(u".exe") && path.find(u'%') == std::u16string_view::npos;
}

bool FollowedByEndOrBlank(std::u16string_view text, std::size_t at) { return at == text.size() || IsBlank(text[at]); }

std::u16string RunningServiceProcessImage(const platform::ServiceHandle& manager, std::u16string_view name,
                                          std::uint32_t processId) {
  if (processId == 0) return {};
  platform::ProcessHandle process;
  if (platform::OpenProcess(platform::SYNCHRONIZE | platform::PROCESS_QUERY_LIMITED_INFORMATION, false, processId,
                            &process) != platform::ERROR_SUCCESS) {
    return {};
  }
  std::u16string image;
  if (platform::QueryFullProcessImageName(process, platform::PROCESS_NAME_WIN32, kMaxImageNameLength, &image) !=
      platform::ERROR_SUCCESS) {
    return {};
  }
  platform::ServiceHandle service;
  platform::ServiceStatusProcess status;
  if (platform::OpenService(manager, name, platform::SERVICE_QUERY_STATUS, service) != platform::ERROR_SUCCESS ||
      platform::QueryServiceStatus(service, status) != platform::ERROR_SUCCESS ||
      status.status.currentState != platform::SERVICE_RUNNING || status.processId != processId) {
    return {};
  }
  if (platform::WaitForProcess(process, 0) != platform::WAIT_TIMEOUT) return {};
  return image;
}

bool SameImages(const ServiceImageMap& a, const ServiceImageMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, name] : a) {
    const auto found = b.find(key);
    if (found == b.end() || found->second != name) return false;
  }
  return true;
}

}  // namespace

std::size_t ImagePathHash::operator()(const std::u16string& path) const noexcept {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(path.size() * 2);
  for (char16_t unit : path) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return static_cast<std::size_t>(Fnv1a64(bytes));
}

std::u16string NormalizeImagePath(std::u16string_view path) {
  if (path.empty()) return {};
  if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);
  std::u16string normalised(path);
  for (char16_t& c : normalised) {
    if (c == u'/') c = u'\\';
  }
  return platform::ToLower(normalised);
}

std::u16string ImagePathFromServiceCommandLine(std::u16string_view binaryPathName) {
  const std::u16string_view text = SkipBlanks(binaryPathName);
  if (text.empty()) return {};
  std::u16string_view image;
  const bool quoted = text.front() == u'"';
  if (quoted) {
    const std::size_t close = text.find(u'"', 1);
    if (close == std::u16string_view::npos || !FollowedByEndOrBlank(text, close + 1)) return {};
    image = text.substr(1, close - 1);
  } else {
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    image = text.substr(0, end);
  }
  if (image.empty()) return {};
  const std::u16string expanded = Expand(image);
  if (expanded.empty()) return {};
  if (!quoted && expanded.find_first_of(u" \t") != std::u16string::npos) return {};
  std::u16string normalised = NormalizeImagePath(expanded);
  return IsAbsoluteExe(normalised) ? normalised : std::u16string();
}

void AddUnquotedServiceImage(ServiceImageMap& images, std::u16string_view binaryPathName) {
  const std::u16string_view text = SkipBlanks(binaryPathName);
  if (text.empty() || text.front() == u'"') return;
  const std::u16string commandLine = NormalizeImagePath(Expand(text));
  if (commandLine.empty()) return;
  for (auto& [key, name] : images) {
    const bool whole = commandLine.starts_with(key) && FollowedByEndOrBlank(commandLine, key.size());
    bool withoutExe = false;
    if (key.ends_with(u".exe")) {
      const std::u16string_view stem = std::u16string_view(key).substr(0, key.size() - 4);
      withoutExe = commandLine.starts_with(stem) && FollowedByEndOrBlank(commandLine, stem.size());
    }
    if (whole || withoutExe) name.clear();
  }
}

bool ServiceImageCatalog::Enumerate(ServiceImageMap& images) {
  platform::ServiceHandle manager;
  if (platform::OpenServiceManager(platform::SC_MANAGER_CONNECT, manager) != platform::ERROR_SUCCESS) return false;
  std::vector<platform::EnumeratedService> services;
  if (platform::EnumerateWin32Services(services) != platform::ERROR_SUCCESS) return false;
  std::vector<std::u16string> unresolved;
  for (const platform::EnumeratedService& service : services) {
    platform::ServiceConfiguration configuration;
    if (platform::QueryServiceConfiguration(service.serviceName, configuration) != platform::ERROR_SUCCESS) return false;
    std::u16string image = ImagePathFromServiceCommandLine(configuration.binaryPathName);
    if (image.empty()) image = RunningServiceProcessImage(manager, service.serviceName, service.status.processId);
    if (image.empty()) unresolved.push_back(configuration.binaryPathName);
    const std::u16string& name = service.displayName.empty() ? service.serviceName : service.displayName;
    const std::u16string key = NormalizeImagePath(image);
    if (key.empty()) continue;
    const auto [entry, inserted] = images.try_emplace(key);
    entry->second = inserted && (configuration.serviceType & platform::SERVICE_WIN32_OWN_PROCESS) != 0
                        ? WideToUtf8(name)
                        : std::string();
  }
  for (const std::u16string& commandLine : unresolved) AddUnquotedServiceImage(images, commandLine);
  return true;
}

bool ServiceImageCatalog::Refresh() {
  const auto now = platform::ClockSource::Current().SteadyNow();
  if (now < nextRefresh_) return loaded_;
  nextRefresh_ = now + kRefreshInterval;
  const bool wasLoaded = loaded_;
  loaded_ = false;
  ServiceImageMap images;
  if (!Enumerate(images)) return false;
  if (!wasLoaded || !SameImages(images, images_)) ++generation_;
  images_ = std::move(images);
  loaded_ = true;
  ServiceLog::Debug("Service image catalog refreshed; images={} elapsedMs={}", images_.size(), ElapsedMs(now));
  return true;
}

void ServiceImageCatalog::Apply(AppMetadataRecord& record) const {
  if (!loaded_ || record.sidType != "none" || (record.source != "win32" && record.source != "service-scm")) return;
  const auto found = images_.find(NormalizeImagePath(record.path));
  record.serviceDisplayName = found == images_.end() ? std::string() : found->second;
  record.source = record.serviceDisplayName.empty() ? "win32" : "service-scm";
}

}  // namespace quill
