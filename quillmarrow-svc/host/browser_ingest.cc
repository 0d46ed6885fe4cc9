// ServiceRuntime's ingest of the browser host's batches: each usable
// observation becomes an address name with source "browser".
#include <fmt/format.h>

#include <exception>
#include <string>
#include <vector>

#include "address_metadata/browser_batch.h"
#include "common/json_text.h"
#include "common/reply_format.h"
#include "common/service_log.h"
#include "database/db_text.h"
#include "host/service_runtime.h"
#include "platform/error.h"

namespace quill {
namespace {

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
  const BrowserBatch batch = ReadBrowserBatch(request);
  reply.received = batch.received;
  if (batch.shape == BrowserBatchShape::MissingObservations) {
    ServiceLog::Warn("Rejected browser metadata batch without an observations array");
    reply.error = "missing observations array";
    return ReplyText(reply);
  }
  if (batch.shape == BrowserBatchShape::UnexpectedType) {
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
               [&] { browserConnector_.BrowserDomainBaselineCount(database_); })) {
    return ReplyText(reply);
  }
  if (browserConnector_.RecordMessage(now)) {
    PublishStateChanged("settings", {"browserConnectorLastMessageUnixSeconds", "browserConnectorStatus"});
  }
  const std::vector<IpMetadataRecord> records = BrowserNameRecords(request, now);
  if (!Attempt("Failed to store browser IP metadata batch", reply, [&] { database_.UpsertIpMetadata(records); })) {
    return ReplyText(reply);
  }
  if (const std::size_t skipped = reply.received - records.size(); skipped > 0) {
    ServiceLog::Warn("Skipped invalid browser metadata observations; skipped={} received={}", skipped, reply.received);
  }
  reply.stored = records.size();
  if (!Attempt("Failed to query browser domain counts", reply, [&] {
        reply.baseline = browserConnector_.BrowserDomainBaselineCount(database_);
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
