// The statements of the router key observation recorder, run inside its
// transaction with the database mutex held. Failures raise the router
// storage's errors.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "router/router_key_assessment.h"
#include "router/router_records.h"

namespace quill {

// The endpoint's stored keys (its MAC, protocol and port) by key type.
RouterKeyMap LoadEndpointKeys(sqlite3* db, const std::string& mac, const std::string& protocol, std::uint16_t port);

// The MAC of another router's key of the same protocol, port and key type
// that was accepted or last observed with this fingerprint.
std::optional<std::string> FindPreviousKeyMac(sqlite3* db, const RouterEndpoint& endpoint, const std::string& keyType,
                                              const std::string& fingerprint);

// The keys of other routers that presented the fingerprint, at most 8, most
// recently seen first.
std::vector<RouterKeyRecord> FindPreviousPresenters(sqlite3* db, const std::string& mac,
                                                    const std::string& fingerprint);

// Before a new key is inserted: at 4096 stored keys or more, the 64 least
// recently seen go, with their history.
void EvictOldestKeysWhenFull(sqlite3* db);

// True when the fingerprint was not yet in the ledger and is now.
bool AddToObservedKeyLedger(sqlite3* db, const std::string& fingerprint, std::int64_t time);

// A category without a row is enabled.
bool IsRouterDetectionDisabled(sqlite3* db, const std::string& category);

// Observation time in 100-ns units, or one past the newest evidence of the
// same category and subject, so every candidate counts as new evidence.
std::int64_t NextRouterEvidenceTime(sqlite3* db, const std::string& category, const std::string& subjectKey,
                                    std::int64_t time);

// Inserts the event's evidence, or replaces only the document of an
// existing row.
void SaveRouterKeyEvidence(sqlite3* db, std::int64_t eventId, std::int64_t keyId, const std::string& category,
                           const std::string& evidenceJson);

// Keeps the 5000 newest history rows of the last 90 days before `time`.
void PruneRouterKeyHistory(sqlite3* db, std::int64_t time);

}  // namespace quill
