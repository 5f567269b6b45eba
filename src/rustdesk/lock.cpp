#include "rustdesk/lock.h"

#include <mutex>
#include <optional>

#include "base/sync.h"
#include "rustdesk/errors.h"
#include "rustdesk/state_dir.h"
#include "sys/files/filelock.h"
#include "sys/files/fs.h"

namespace tervan::rustdesk {

struct InstanceLock::State {
  Mutex mu;
  std::optional<sys::FileLock> file;
};

class lockAccess {
 public:
  static InstanceLock Make(sys::FileLock file) {
    auto s = std::make_unique<InstanceLock::State>();
    s->file.emplace(std::move(file));
    return InstanceLock(std::move(s));
  }
};

InstanceLock::InstanceLock(std::unique_ptr<State> s) : s_(std::move(s)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    Release();
    s_ = std::move(o.s_);
  }
  return *this;
}
InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Release() {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  s_->file.reset();
}

namespace {

Result<sys::FileLock> OpenLockFile(const std::string& stateDir) {
  if (stateDir.empty() || stateDir.find('\0') != std::string::npos)
    return Fail(Error::New("open lock: invalid state directory"));
  return sys::FileLock::Open(sys::Join({stateDir, kLockName}));
}

}  // namespace

Result<InstanceLock> Lock(const std::string& stateDir) {
  auto file = OpenLockFile(stateDir);
  if (!file) return Fail(file.error());
  // Whatever the reason, a lock not had at once means another client: the file
  // closes here, as it leaves scope.
  if (file->TryLock()) return Fail(ErrInstanceAlreadyOpen);
  return lockAccess::Make(std::move(*file));
}

Result<InstanceLock> waitLock(const std::string& stateDir) {
  auto file = OpenLockFile(stateDir);
  if (!file) return Fail(file.error());
  if (Error e = file->LockWait()) return Fail(e);
  return lockAccess::Make(std::move(*file));
}

}  // namespace tervan::rustdesk
