// The test programs' precompiled header: the common headers and the test
// framework's.
#pragma once

#include "standard_headers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
