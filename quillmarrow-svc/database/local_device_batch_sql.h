// The statement texts of a device-correlation batch. The address lookups
// bind ?1 family, ?2 address, ?3 interface (0: any) and ?4 the freshness
// cutoff; rows on interface 0 match every interface.
#pragma once

#include <string>

namespace quill {

std::string MeaningfulAddressLookupSql();
// ?1 source, ?2 key, ?3 value.
extern const char kIdentifierLookupSql[];
extern const char kConfirmedAddressLookupSql[];
// ?5 source, ?6 key, ?7 value of the fact, compared without case.
extern const char kDescriptiveAddressLookupSql[];
extern const char kAnonymousAddressLookupSql[];
extern const char kAddressIdLookupSql[];
extern const char kDeviceInsertSql[];
extern const char kDeviceTouchSql[];
extern const char kDetectionInsertSql[];
extern const char kIdentifierUpsertSql[];
extern const char kAddressUpsertSql[];
extern const char kServiceUpsertSql[];
extern const char kMetadataUpsertSql[];
extern const char kRotatingHostNamePruneSql[];
extern const char kBindingLookupSql[];
extern const char kBindingInsertSql[];
extern const char kBindingUpdateSql[];
extern const char kMacFanOutSql[];
extern const char kBindingClaimSql[];
// A fmt text ({0}: the 30-day cutoff): keeps each conflict bucket's 32
// newest observations and the rows they back, and removes the buckets
// beyond the 256 newest or last seen before the cutoff.
extern const char kConflictBoundsScript[];

}  // namespace quill
