// The HRESULT error a call throws; a call that returns fails the test.
#pragma once

#include <gtest/gtest.h>

#include "platform/error.h"

namespace quill::testing {

template <typename Call>
platform::HresultError ThrownError(Call call) {
  try {
    call();
  } catch (const platform::HresultError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return platform::HresultError(platform::S_OK, u"");
}

}  // namespace quill::testing
