// A raw server end and the client's ServicePipe on one pipe of a throw-away
// machine, for tests of the transport and the frame codec byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "pipe_io/service_pipe.h"
#include "platform/machine_root_scope.h"
#include "platform/named_pipe.h"
#include "platform/overlapped.h"
#include "platform/sync.h"
#include "platform/test_machine.h"
#include "platform/text.h"

namespace quill::ui_lib::testing {

inline constexpr char kTestPipeName[] = R"(\\.\pipe\quillui-client-test)";

class PipePair {
 public:
  PipePair() {
    EXPECT_EQ(platform::CreateNamedPipe(platform::Utf8ToUtf16(kTestPipeName),
                                        platform::PIPE_ACCESS_DUPLEX | platform::FILE_FLAG_OVERLAPPED,
                                        platform::PIPE_TYPE_BYTE, 1, 0, 0, 0, u"", &server_),
              platform::ERROR_SUCCESS);
    // The open's handshake needs the server end waiting for it.
    platform::Event connected(platform::EventReset::Manual);
    platform::Overlapped overlapped;
    overlapped.event = &connected;
    const platform::Win32Error waiting = server_.Connect(&overlapped);
    auto opened = service_client::open_service_pipe(kTestPipeName);
    EXPECT_TRUE(opened.ok());
    if (opened.ok()) client_ = opened.value();
    std::uint32_t bytes = 0;
    if (waiting == platform::ERROR_IO_PENDING) {
      EXPECT_EQ(platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE), platform::ERROR_SUCCESS);
    }
  }

  ServicePipe& Client() { return *client_; }
  const SharedServicePipe& SharedClient() { return client_; }

  void ServerWrite(std::span<const std::uint8_t> bytes) {
    std::uint32_t written = 0;
    ASSERT_EQ(server_.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written, nullptr),
              platform::ERROR_SUCCESS);
  }
  // Reads exactly `count` bytes on the server end.
  std::vector<std::uint8_t> ServerRead(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
      std::uint32_t moved = 0;
      if (server_.Read(bytes.data() + done, static_cast<std::uint32_t>(count - done), &moved, nullptr) !=
              platform::ERROR_SUCCESS ||
          moved == 0) {
        ADD_FAILURE() << "the server end could not read";
        break;
      }
      done += moved;
    }
    return bytes;
  }
  void ServerDisconnect() { server_.Disconnect(); }

 private:
  platform::TestMachine machine_;
  quill::testing::MachineRootScope root_{machine_};
  platform::PipeHandle server_;
  SharedServicePipe client_;
};

}  // namespace quill::ui_lib::testing
