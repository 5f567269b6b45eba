// The pipe that captures `--get-id`'s output: an unpredictable name, a name someone else
// already serves is skipped, and only this user may open it. Under Wine.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/process/capture_pipe.h"
#include "sys/win/handle.h"
#include "sys/win/wide.h"

namespace tervan::sys::detail {
namespace {

// A pipe of another program under `name`, as a squatter would make it.
HANDLE squat(const std::string& name) {
  return CreateNamedPipeW(Widen(name).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0, 0,
                          nullptr);
}

TEST(CapturePipe, NamesAreRandomAndTellNothingAboutTheProcess) {
  const std::string prefix = "\\\\.\\pipe\\tervan-output-";
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto n = CapturePipeName();
    ASSERT_TRUE(n) << n.error().text();
    ASSERT_TRUE(n->starts_with(prefix)) << *n;
    std::string tail = n->substr(prefix.size());
    EXPECT_EQ(tail.size(), 32u) << *n;
    EXPECT_EQ(tail.find_first_not_of("0123456789abcdef"), std::string::npos) << *n;
    EXPECT_EQ(tail.find(std::to_string(GetCurrentProcessId()) + "-"), std::string::npos) << *n;
    for (const auto& earlier : names) EXPECT_NE(*n, earlier);
    names.push_back(*n);
  }
}

TEST(CapturePipe, ANameSomeoneElseServesIsSkippedAndTheirPipeLeftAlone) {
  auto taken = CapturePipeName();
  auto fresh = CapturePipeName();
  ASSERT_TRUE(taken && fresh);
  win::Handle squatter(squat(*taken));
  ASSERT_TRUE(squatter);
  {
    // Windows refuses a first instance of a name already served; Wine 8 does not, so
    // there a squatter cannot be told apart and this case cannot be shown.
    win::Handle probe(CreateNamedPipeW(Widen(*taken).c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr));
    if (probe) GTEST_SKIP() << "this system does not refuse a second first instance";
  }

  std::vector<std::string> offered = {*taken, *fresh};
  size_t next = 0;
  auto made = CreateCapturePipe([&]() -> Result<std::string> { return offered.at(next++); });
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->second, *fresh);
  // The child's end opens onto our pipe.
  win::Handle child(CreateFileW(Widen(*fresh).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(child);
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(child.get(), "id", 2, &put, nullptr));

  // Every name taken: a clear error after a few tries, nothing left open.
  next = 0;
  size_t asked = 0;
  auto refused = CreateCapturePipe([&]() -> Result<std::string> {
    ++asked;
    return *taken;
  });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("create pipe"), std::string::npos) << refused.error().text();
  EXPECT_GT(asked, 1u);
  EXPECT_LT(asked, 100u);
}

TEST(CapturePipe, OnlyThisUserMayOpenIt) {
  auto made = CreateCapturePipe(CapturePipeName);
  ASSERT_TRUE(made) << made.error().text();

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(made->first.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "no DACL: everyone may open the pipe";

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  win::Handle tokenCloser(token);
  std::vector<unsigned char> user(256);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), me));
  LocalFree(sd);
}

}  // namespace
}  // namespace tervan::sys::detail
