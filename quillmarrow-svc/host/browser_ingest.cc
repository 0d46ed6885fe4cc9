// ServiceRuntime's ingest of the browser host's batches: each usable
// observation becomes an address name with source "browser".
#include <fmt/format.h>

#include <exception>
#include <string>
#include <vector>

#include "common/dns_name.h"
#include "common/ip_address_parser.h"
#include "common/json_text.h"
#include "common/reply_format.h"
#include "common/request_json.h"
#include "common/service_log.h"
#include "database/db_text.h"
#include "host/service_runtime.h"
#include "platform/error.h"
#include "platform/text.h"
#include "traffic/ip_metadata_record.h"

namespace quill {
namespace {

constexpr std::string_view kBatchType = "quillmarrow.browserObservations";
constexpr std::int32_t kBrowserConfidence = 95;
constexpr std::int64_t kBrowserNameLifetimeSeconds = 86400;
constexpr std::size_t kMaxHostNameBytes = 253;

struct IngestReply {
  bool ok = false;
  std::size_t received = 0;
  std::size_t stored = 0;
  bool countsKnown = false;
  std::int64_t baseline = 0;
  std::int64_t total = 0;
  std::int64_t added = 0;
  std::string error;
};

std::string ReplyText(const IngestReply& reply) {
  std::string out = fmt::format("{{\"ok\":{},\"received\":{},\"stored\":{}", reply.ok, reply.received, reply.stored);
  if (reply.countsKnown) {
    fmt::format_to(std::back_inserter(out),
                   ",\"browserDomainBaselineCount\":{},\"browserDomainTotalCount\":{},\"browserDomainAddedCount\":{}",
                   reply.baseline, reply.total, reply.added);
  }
  if (!reply.error.empty()) fmt::format_to(std::back_inserter(out), ",\"error\":\"{}\"", EscapeJsonString(reply.error));
  out += '}';
  return out;
}

// A name the address metadata can hold: 1..253 bytes of valid UTF-8 (a lone
// surrogate escape decodes to none) without control characters, white space
// or the URL delimiters # / : ? and backslash.
bool IsStorableHostName(std::string_view normalized) {
  if (normalized.empty() || normalized.size() > kMaxHostNameBytes) return false;
  for (char c : normalized) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == ' ' || c == '#' || c == '/' || c == ':' || c == '?' || c == '\\') {
      return false;
    }
  }
  return platform::Utf8ToUtf16Strict(normalized).has_value();
}

std::optional<IpMetadataRecord> BrowserRecord(std::string_view object, std::int64_t now) {
  const std::string hostname = ReadJsonString(object, "hostname").value_or(std::string());
  const std::string ip = ReadJsonString(object, "ip").value_or(std::string());
  const std::string scheme = ReadJsonString(object, "scheme").value_or(std::string());
  const std::string normalized = NormalizeDnsName(hostname);
  if (!IsStorableHostName(normalized) || !platform::Utf8ToUtf16Strict(hostname)) return std::nullopt;
  if (!scheme.empty() && scheme != "http" && scheme != "https") return std::nullopt;
  IpMetadataRecord record;
  if (const auto v4 = ParseIpv4Text(ip)) {
    record.addressFamily = 4;
    std::copy(v4->begin(), v4->end(), record.address.begin());
    record.recordType = "A";
  } else if (const auto v6 = ParseIpv6Text(ip)) {
    record.addressFamily = 6;
    record.address = *v6;
    record.recordType = "AAAA";
  } else {
    return std::nullopt;
  }
  record.name = hostname;
  record.normalizedName = normalized;
  record.source = "browser";
  record.confidence = kBrowserConfidence;
  record.firstSeen = record.lastSeen = now;
  record.expiresAt = now + kBrowserNameLifetimeSeconds;
  record.hitCount = 1;
  return record;
}

// Runs `step`; a failure is logged with `text` and becomes the reply's error.
template <typename Step>
bool Attempt(std::string_view text, IngestReply& reply, Step&& step) {
  try {
    step();
    return true;
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(LogLevel::Warning, text, error);
    reply.error = FormatHresultError(error);
  } catch (const std::exception& error) {
    ServiceLog::Warn("{}: {}", text, error.what());
    reply.error = error.what();
  }
  return false;
}

}  // namespace

std::string ServiceRuntime::IngestBrowserObservations(std::string_view request) {
  const std::int64_t now = UnixTimeNow();
  IngestReply reply;
  std::vector<std::string_view> observations;
  if (!ReadJsonObjectArray(request, "observations", observations)) {
    ServiceLog::Warn("Rejected browser metadata batch without an observations array");
    reply.error = "missing observations array";
    return ReplyText(reply);
  }
  reply.received = observations.size();
  if (ReadJsonString(request, "type") != kBatchType) {
    ServiceLog::Warn("Rejected browser metadata batch with unexpected type");
    reply.error = "unexpected message type";
    return ReplyText(reply);
  }
  bool enabled = false;
  {
    std::lock_guard lock(settingsMutex_);
    enabled = config_.browserConnectorEnabled;
  }
  if (!enabled) {
    ServiceLog::Info("Rejected browser metadata batch because browser connector is disabled; received={}",
                     reply.received);
    reply.error = "browser connector disabled";
    return ReplyText(reply);
  }
  if (!Attempt("Failed to initialize browser domain count baseline", reply,
               [&] { browserConnector_.BaselineCount(database_); })) {
    return ReplyText(reply);
  }
  if (browserConnector_.RecordMessage(now)) {
    PublishStateChanged("settings", {"browserConnectorLastMessageUnixSeconds", "browserConnectorStatus"});
  }
  std::vector<IpMetadataRecord> records;
  for (std::string_view object : observations) {
    if (std::optional<IpMetadataRecord> record = BrowserRecord(object, now)) records.push_back(std::move(*record));
  }
  if (!Attempt("Failed to store browser IP metadata batch", reply, [&] { database_.UpsertIpMetadata(records); })) {
    return ReplyText(reply);
  }
  if (const std::size_t skipped = reply.received - records.size(); skipped > 0) {
    ServiceLog::Warn("Skipped invalid browser metadata observations; skipped={} received={}", skipped, reply.received);
  }
  reply.stored = records.size();
  if (!Attempt("Failed to query browser domain counts", reply, [&] {
        reply.baseline = browserConnector_.BaselineCount(database_);
        reply.total = database_.CountBrowserIpMetadataDomains();
      })) {
    return ReplyText(reply);
  }
  reply.added = reply.total > reply.baseline ? reply.total - reply.baseline : 0;
  reply.countsKnown = true;
  reply.ok = true;
  ServiceLog::Info("Stored browser IP metadata batch; received={} stored={}", reply.received, reply.stored);
  return ReplyText(reply);
}

std::string ServiceRuntime::BrowserConnectorStatusJson(bool enabled, std::int64_t now) {
  return quill::BrowserConnectorStatusJson(browserConnector_, database_, enabled, now);
}

}  // namespace quill
