#include "platform/kernel_irql.h"

#include "platform/kernel_bugcheck.h"

namespace quill::platform::kernel {

namespace {
thread_local KIRQL current_irql = PASSIVE_LEVEL;
}

KIRQL CurrentIrql() { return current_irql; }

KIRQL RaiseIrql(KIRQL level) {
  if (level < current_irql) BugCheck(IRQL_NOT_LESS_OR_EQUAL, "raise to a level below the current one");
  KIRQL previous = current_irql;
  current_irql = level;
  return previous;
}

void LowerIrql(KIRQL previous) {
  if (previous > current_irql) BugCheck(IRQL_NOT_LESS_OR_EQUAL, "lower to a level above the current one");
  current_irql = previous;
}

}  // namespace quill::platform::kernel
