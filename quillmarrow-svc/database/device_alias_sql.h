// The pair queries of the device alias reconciliations. Stateless.
#pragma once

#include <string>

namespace quill {

// ?1 batch start, ?2 batch end (0: whole store); one row (source, target):
// the first pair of provisional single-address devices that share their
// preferred protocol name at one address.
std::string ProvisionalAliasPairSql();
// ?1 cutoff, ?2 confirmation window, ?3 batch start, ?4 batch end; rows
// (source, target) ordered by source: provisional devices whose descriptive
// names a device with a confirmed hardware address holds at the same address.
std::string DescriptiveAliasPairSql();
// ?1 and ?2 two devices: a row when they hold different values of one
// single-valued fact.
extern const char kSingleValuedFactDisagreementSql[];

}  // namespace quill
