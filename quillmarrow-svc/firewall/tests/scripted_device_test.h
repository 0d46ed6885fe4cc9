// The base of the device client's tests: a scratch machine, a scripted
// driver and the service's device on it, with the service log to read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/service_log.h"
#include "common/tests/le_bytes.h"
#include "common/tests/service_log_file.h"
#include "firewall/quillmarrow_device.h"
#include "firewall/tests/scripted_device.h"
#include "platform/test_machine.h"

namespace quill::testing {

// The answer of a driver whose reply needs all of `reply`: a smaller buffer
// gets the size report (STATUS_BUFFER_TOO_SMALL, 4 bytes: the size needed).
inline ScriptedAnswer SizedAnswer(const std::vector<std::uint8_t>& reply, std::uint32_t outputLength) {
  const auto size = static_cast<std::uint32_t>(reply.size());
  if (outputLength < size) {
    return {platform::STATUS_BUFFER_TOO_SMALL, 4, U32Bytes(size)};
  }
  return {platform::STATUS_SUCCESS, size, reply};
}

class ScriptedDeviceTest : public ::testing::Test {
 protected:
  ~ScriptedDeviceTest() override {
    device_.Close();
    ServiceLog::Shutdown();
  }

  std::vector<std::uint32_t> OutputLengthsOf(std::uint32_t code) const {
    std::vector<std::uint32_t> lengths;
    for (const ScriptedCall& call : script_.CallsOf(code)) lengths.push_back(call.outputLength);
    return lengths;
  }

  std::string LogText() { return ServiceLogText(machine_); }

  platform::TestMachine machine_;
  ScriptedDevice script_;
  QuillmarrowDevice device_;
};

}  // namespace quill::testing
