#include "updates/update_time.h"

#include <openssl/rand.h>

#include <limits>
#include <stdexcept>

#include "platform/clock.h"

namespace quill::ui_lib::updates {

std::uint64_t now_unix_ms() {
  const std::int64_t sinceEpoch =
      platform::ClockSource::Current().SystemTimeAsFileTime() - platform::kFileTimeUnixEpoch;
  return sinceEpoch <= 0 ? 0 : static_cast<std::uint64_t>(sinceEpoch) / 10'000;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

OperationId new_uuid_v4() {
  OperationId uuid{};
  // Without random bytes no operation can be told apart from another.
  if (RAND_bytes(uuid.data(), static_cast<int>(uuid.size())) != 1) throw std::runtime_error("no random bytes");
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

std::uint64_t random_from(const OperationId& uuid) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | uuid[static_cast<std::size_t>(i)];
  return value;
}

std::uint64_t start_up_delay_ms(std::uint64_t random) { return 300'000 + 60'000 * (random % 26); }

}  // namespace quill::ui_lib::updates
