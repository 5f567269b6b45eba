// How the client's process ends, with a real instance lock on a real state directory.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "app/ending.h"
#include "base/event.h"
#include "rustdesk/lock.h"
#include "sys/crypto/random.h"
#include "sys/files/fs.h"
#include "sys/program/env.h"

namespace tervan::app {
namespace {

struct StateDir {
  std::string path;
  StateDir() {
    auto id = sys::RandomHex(6);
    EXPECT_TRUE(id) << id.error().text();
    path = sys::Join({sys::TempDir(), "tervan-end-" + id.value_or("")});
    EXPECT_FALSE(sys::MkdirAll(path, 0700));
  }
  ~StateDir() { (void)sys::RemoveAll(path); }
  bool held() const { return !rustdesk::Lock(path); }
};

TEST(ProcessEnd, TheLockLastsWhileAnEndRequestStillRestores) {
  StateDir state;
  auto lock = rustdesk::Lock(state.path);
  ASSERT_TRUE(lock);
  // The process's end is what lets go of the lock.
  std::optional<rustdesk::InstanceLock> held(std::move(*lock));
  std::vector<int> exits;
  processEnd end([&](int code) {
    exits.push_back(code);
    held.reset();
  });

  Event restoring, restored;
  std::thread request([&] {
    end.requested([&] {
      restoring.Close();
      restored.Wait();
    });
  });
  restoring.Wait();
  // The window closes (or the text mode ends) while the end task restores.
  std::thread main([&] { end.finished(0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(state.held()) << "the watchdog could recover what is still being restored";
  EXPECT_EQ(exits, std::vector<int>{});

  restored.Close();
  request.join();
  main.join();
  EXPECT_EQ(exits, std::vector<int>{130}) << "only the end request ends the process";
  EXPECT_FALSE(state.held());
}

TEST(ProcessEnd, WithoutAnEndRequestTheMainFlowEndsTheProcess) {
  std::vector<int> exits;
  processEnd end([&](int code) { exits.push_back(code); });
  end.finished(0);
  EXPECT_EQ(exits, std::vector<int>{0});
}

}  // namespace
}  // namespace tervan::app
