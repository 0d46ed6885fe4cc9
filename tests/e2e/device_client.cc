// A user-mode program on the simulated machine that drives a device through
// platform/device_io.h only, one command per line on stdin and one answer
// line on stdout, so that a test can interleave its steps with the machine's
// control interface. Numbers may be decimal or 0x-hex; bytes are hex.
//
//   open <slot> <path>               -> <win32 error>
//   close <slot>                     -> 0
//   call <slot> <code> <outLen> [in] -> <error> <bytes> <output hex>   (waits)
//   start <slot> <tag> <code> <outLen> [in] -> <error>  (997 while pending)
//   wait <tag> <ms>                  -> <error> <bytes> <output hex>
//   cancel <slot>                    -> <win32 error of CancelIoEx>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/device_io_codes.h"
#include "platform/hex.h"
#include "platform/text.h"

namespace {

namespace platform = quill::platform;

struct Outstanding {
  platform::Event event{platform::EventReset::Manual};
  platform::Overlapped overlapped;
  std::vector<std::uint8_t> output;
};

std::uint32_t Number(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

// "-" stands for no bytes.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
  if (hex == "-") return {};
  return platform::BytesFromHex(hex).value_or(std::vector<std::uint8_t>{});
}

std::string Hex(const std::vector<std::uint8_t>& bytes) { return bytes.empty() ? "-" : platform::BytesToHex(bytes); }

class Client {
 public:
  std::string Run(std::istringstream& words) {
    std::string command;
    std::string slot;
    words >> command >> slot;
    if (command == "open") {
      std::string path;
      words >> path;
      return std::to_string(platform::CreateDeviceFile(platform::Utf8ToUtf16(path),
                                                       platform::GENERIC_READ | platform::GENERIC_WRITE,
                                                       &handles_[slot]));
    }
    if (command == "close") {
      handles_[slot].Close();
      return "0";
    }
    if (command == "cancel") return std::to_string(handles_[slot].CancelIoEx());
    if (command == "call") return Call(slot, words);
    if (command == "start") return Start(slot, words);
    if (command == "wait") {
      std::string ms;
      words >> ms;
      return Wait(slot, Number(ms));
    }
    return "unknown command";
  }

 private:
  std::string Call(const std::string& slot, std::istringstream& words) {
    std::string code, outLen, in;
    words >> code >> outLen >> in;
    const std::vector<std::uint8_t> input = Bytes(in);
    std::vector<std::uint8_t> output(Number(outLen));
    std::uint32_t bytes = 0;
    const platform::Win32Error error =
        handles_[slot].DeviceIoControl(Number(code), input.data(), static_cast<std::uint32_t>(input.size()),
                                       output.data(), static_cast<std::uint32_t>(output.size()), &bytes, nullptr);
    return std::to_string(error) + " " + std::to_string(bytes) + " " + Hex(output);
  }

  std::string Start(const std::string& slot, std::istringstream& words) {
    std::string tag, code, outLen, in;
    words >> tag >> code >> outLen >> in;
    auto request = std::make_unique<Outstanding>();
    request->overlapped.event = &request->event;
    request->output.resize(Number(outLen));
    const std::vector<std::uint8_t> input = Bytes(in);
    std::uint32_t bytes = 0;
    const platform::Win32Error error = handles_[slot].DeviceIoControl(
        Number(code), input.data(), static_cast<std::uint32_t>(input.size()), request->output.data(),
        static_cast<std::uint32_t>(request->output.size()), &bytes, &request->overlapped);
    outstanding_[tag] = std::move(request);
    return std::to_string(error);
  }

  std::string Wait(const std::string& tag, std::uint32_t ms) {
    const auto it = outstanding_.find(tag);
    if (it == outstanding_.end()) return "no such request";
    std::uint32_t bytes = 0;
    const platform::Win32Error error = platform::GetOverlappedResult(it->second->overlapped, &bytes, ms);
    return std::to_string(error) + " " + std::to_string(bytes) + " " + Hex(it->second->output);
  }

  // Declared first, destroyed last: a handle's close waits for its requests,
  // whose buffers live here.
  std::map<std::string, std::unique_ptr<Outstanding>> outstanding_;
  std::map<std::string, platform::DeviceHandle> handles_;
};

}  // namespace

int main() {
  Client client;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::cout << client.Run(words) << std::endl;
  }
  return 0;
}
