#pragma once
// Windows build only. The owner of a kernel object's handle (a file, process, thread,
// event, pipe, job or snapshot), so that every early return closes it.
#include <cstdint>
#include <utility>

namespace tervan::sys::win {

class Handle {
 public:
  Handle() = default;
  // Takes `h` over. Calls report failure with a null handle or with
  // INVALID_HANDLE_VALUE, depending on the call: either leaves the owner empty.
  explicit Handle(void* h) : h_(isHandle(h) ? h : nullptr) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  void* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Gives the handle up without closing it: it is the caller's (or the system's) now.
  void* release() { return std::exchange(h_, nullptr); }
  // Closes it now: whether the system did (false: GetLastError says why). Empty either way.
  bool Close();
  // A failed close leaves nothing to undo: the handle is given up either way.
  void Reset() { (void)Close(); }

 private:
  static bool isHandle(void* h) { return h != nullptr && h != reinterpret_cast<void*>(intptr_t(-1)); }
  void* h_ = nullptr;
};

}  // namespace tervan::sys::win
