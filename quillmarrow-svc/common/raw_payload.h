// The raw payload of a UI reply: bytes of its own, then a view into a buffer
// it shares, so that the pages of a large snapshot go out of one buffer
// without a copy each. The frame carries Head() and then Tail().
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace quill {

class RawPayload {
 public:
  RawPayload() = default;
  // Owned bytes only; implicit, as most replies build theirs whole.
  RawPayload(std::vector<std::uint8_t> bytes) : head_(std::move(bytes)) {}
  // `head`, then `tail`, which `owner` keeps alive until the payload is gone.
  RawPayload(std::vector<std::uint8_t> head, std::shared_ptr<const void> owner, std::span<const std::uint8_t> tail)
      : head_(std::move(head)), owner_(std::move(owner)), tail_(tail) {}

  std::span<const std::uint8_t> Head() const { return head_; }
  std::span<const std::uint8_t> Tail() const { return tail_; }
  std::size_t size() const { return head_.size() + tail_.size(); }
  bool empty() const { return size() == 0; }
  void clear() { *this = RawPayload(); }

 private:
  std::vector<std::uint8_t> head_;
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> tail_;
};

}  // namespace quill
