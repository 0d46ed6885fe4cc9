#include "platform/status.h"

#include "platform/text.h"

namespace quill::platform {

Win32Error Win32ErrorFromNtStatus(NTSTATUS status) {
  if ((static_cast<std::uint32_t>(status) & 0xFFFF0000u) == 0xC0070000u) {
    return static_cast<std::uint32_t>(status) & 0xFFFFu;
  }
  switch (static_cast<std::uint32_t>(status)) {
#define QUILL_MAP_STATUS(name, value, win32) \
  case value:                                \
    return static_cast<Win32Error>(win32);
    QUILL_NTSTATUSES(QUILL_MAP_STATUS)
#undef QUILL_MAP_STATUS
  }
  return ERROR_MR_MID_NOT_FOUND;
}

HRESULT HresultFromNtStatus(NTSTATUS status) { return HresultFromWin32(Win32ErrorFromNtStatus(status)); }

namespace {

const char* Win32Text(Win32Error error) {
  switch (error) {
#define QUILL_WIN32_TEXT(name, value, text) \
  case value:                               \
    return text;
    QUILL_WIN32_ERRORS(QUILL_WIN32_TEXT)
#undef QUILL_WIN32_TEXT
  }
  return nullptr;
}

const char* HresultText(HRESULT code) {
  switch (static_cast<std::uint32_t>(code)) {
#define QUILL_HRESULT_TEXT(name, value, text) \
  case value:                                 \
    return text;
    QUILL_HRESULTS(QUILL_HRESULT_TEXT)
#undef QUILL_HRESULT_TEXT
  }
  return nullptr;
}

}  // namespace

std::u16string SystemMessageText(HRESULT code) {
  const char* text = HresultText(code);
  if (text == nullptr && code >= 0) text = Win32Text(static_cast<Win32Error>(code));
  if (text == nullptr && HresultFacility(code) == FACILITY_WIN32) text = Win32Text(HresultCode(code));
  return text == nullptr ? std::u16string() : Utf8ToUtf16(text);
}

std::string Win32ErrorName(Win32Error error) {
  switch (error) {
#define QUILL_WIN32_NAME(name, value, text) \
  case value:                               \
    return #name;
    QUILL_WIN32_ERRORS(QUILL_WIN32_NAME)
#undef QUILL_WIN32_NAME
  }
  return {};
}

std::string HresultName(HRESULT code) {
  switch (static_cast<std::uint32_t>(code)) {
#define QUILL_HRESULT_NAME(name, value, text) \
  case value:                                 \
    return #name;
    QUILL_HRESULTS(QUILL_HRESULT_NAME)
#undef QUILL_HRESULT_NAME
  }
  return {};
}

std::string NtStatusName(NTSTATUS status) {
  switch (static_cast<std::uint32_t>(status)) {
#define QUILL_NTSTATUS_NAME(name, value, win32) \
  case value:                                   \
    return #name;
    QUILL_NTSTATUSES(QUILL_NTSTATUS_NAME)
#undef QUILL_NTSTATUS_NAME
  }
  return {};
}

}  // namespace quill::platform
