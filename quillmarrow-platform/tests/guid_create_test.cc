// GUID creation and the Windows Runtime's apartment on a thread.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/fault_injection.h"
#include "platform/guid_create.h"
#include "platform/guid_text.h"
#include "platform/windows_runtime.h"
#include "platform/wmi.h"

namespace quill::platform {
namespace {

TEST(GuidCreateTest, GivesDistinctVersionFourGuids) {
  std::set<std::string> texts;
  for (int i = 0; i < 64; ++i) {
    Guid guid;
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    EXPECT_EQ(guid.data3 >> 12, 4);
    EXPECT_EQ(guid.data4[0] & 0xC0, 0x80);
    texts.insert(GuidToText(guid));
  }
  EXPECT_EQ(texts.size(), 64u);
}

TEST(GuidCreateTest, AnInjectedFailureLeavesTheGuidAndGivesItsHresult) {
  ScopedFault fault(guid_fault::kCreate, ERROR_NOT_ENOUGH_MEMORY);
  Guid guid;
  EXPECT_EQ(CoCreateGuid(&guid), HresultFromWin32(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(guid, Guid{});
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(WindowsRuntimeTest, SharesTheThreadsComApartment) {
  std::thread([] {
    EXPECT_EQ(RoInitialize(RoInitType::Multithreaded), S_OK);
    EXPECT_EQ(CoInitializeEx(ComApartment::Multithreaded), S_FALSE);
    CoUninitialize();
    RoUninitialize();
    ASSERT_EQ(CoInitializeEx(ComApartment::SingleThreaded), S_OK);
    EXPECT_EQ(RoInitialize(RoInitType::Multithreaded), RPC_E_CHANGED_MODE);
    CoUninitialize();
    EXPECT_EQ(RoInitialize(RoInitType::Multithreaded), S_OK) << "the apartment ended with its last uninitialise";
    RoUninitialize();
  }).join();
}

}  // namespace
}  // namespace quill::platform
