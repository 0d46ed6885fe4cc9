// The process's drive table is built once: a test program that converts
// device paths includes this header, which builds the table while drive C:
// (\Device\HarddiskVolume3) exists, before any test runs.
#pragma once

#include <gtest/gtest.h>

#include "common/dos_device_path.h"
#include "platform/test_machine.h"

namespace quill::testing {

class DriveTableEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::TestMachine machine;
    ProcessDriveDeviceMap();
  }
};

// One registration per test program, however many files include this.
inline ::testing::Environment* const kDriveTable = ::testing::AddGlobalTestEnvironment(new DriveTableEnvironment);

}  // namespace quill::testing
