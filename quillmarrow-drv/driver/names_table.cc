#include "driver/names_table.h"

#include <cstring>

#include "driver/driver_state.h"

namespace quill::drv {

namespace {

std::uint16_t EntryUnits(const std::uint8_t* entry) {
  std::uint16_t units;
  std::memcpy(&units, entry, sizeof(units));
  return units;
}

platform::NTSTATUS Reserve(NamesTable& names, std::uint32_t entryBytes) {
  const std::uint64_t needed = std::uint64_t{names.used} + entryBytes;
  if (needed <= names.capacity) return platform::STATUS_SUCCESS;
  std::uint64_t capacity = names.capacity == 0 ? kNamesInitialBytes : names.capacity;
  while (capacity < needed) capacity += kNamesGrowthBytes;
  if (capacity > UINT32_MAX) return platform::STATUS_INTEGER_OVERFLOW;
  auto* area = static_cast<std::uint8_t*>(DriverAllocate(capacity));
  if (area == nullptr) return platform::STATUS_INSUFFICIENT_RESOURCES;
  if (names.used != 0) std::memcpy(area, names.area, names.used);
  if (names.area != nullptr) DriverFree(names.area);
  names.area = area;
  names.capacity = static_cast<std::uint32_t>(capacity);
  return platform::STATUS_SUCCESS;
}

}  // namespace

platform::NTSTATUS InternName(NamesTable& names, const std::uint8_t* bytes, std::uint32_t length,
                              std::uint32_t* index) {
  std::uint32_t offset = 0;
  for (std::uint32_t i = 0; i < names.count; ++i) {
    if (names.used - offset < 2) return platform::STATUS_DATA_ERROR;
    const std::uint32_t entryLength = std::uint32_t{EntryUnits(names.area + offset)} * 2;
    if (names.used - offset - 2 < entryLength) return platform::STATUS_DATA_ERROR;
    if (entryLength == length && (length == 0 || std::memcmp(names.area + offset + 2, bytes, length) == 0)) {
      *index = i;
      return platform::STATUS_SUCCESS;
    }
    offset += 2 + entryLength;
  }
  if (length % 2 != 0) return platform::STATUS_INVALID_PARAMETER;
  if (length / 2 > kMaxNameCodeUnits) return platform::STATUS_NAME_TOO_LONG;
  if (names.count == UINT32_MAX) return platform::STATUS_INTEGER_OVERFLOW;
  const platform::NTSTATUS status = Reserve(names, 2 + length);
  if (!platform::NtSuccess(status)) return status;
  const auto units = static_cast<std::uint16_t>(length / 2);
  std::memcpy(names.area + names.used, &units, sizeof(units));
  if (length != 0) std::memcpy(names.area + names.used + 2, bytes, length);
  names.used += 2 + length;
  *index = names.count++;
  return platform::STATUS_SUCCESS;
}

bool NameEntryOffset(const NamesTable& names, std::uint32_t index, std::uint32_t* offset) {
  std::uint32_t at = 0;
  for (std::uint32_t i = 0; i < index && i < names.count; ++i) {
    if (names.used - at < 2) return false;
    const std::uint32_t entryLength = std::uint32_t{EntryUnits(names.area + at)} * 2;
    if (names.used - at - 2 < entryLength) return false;
    at += 2 + entryLength;
  }
  *offset = at;
  return true;
}

void FreeNames(NamesTable& names) {
  if (names.area != nullptr) DriverFree(names.area);
  names = NamesTable{};
}

}  // namespace quill::drv
