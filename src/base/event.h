#pragma once
// A signal that is closed once and stays closed (a Go channel that is only ever
// closed). Copies share the same signal. Waiting on several at once is WaitAny.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace tervan {

class Event {
 public:
  Event();
  // Closes the signal; later calls do nothing.
  void Close() const;
  bool Closed() const;
  // Calls fn once when the signal closes: at once, on this thread, if it is already
  // closed, otherwise on the closing thread. The returned ticket cancels it.
  uint64_t OnClose(std::function<void()> fn) const;
  void Forget(uint64_t ticket) const;
  // Blocks until the signal is closed.
  void Wait() const;

  bool operator==(const Event& other) const { return s_ == other.s_; }

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// Blocks until one of the events is closed and returns the index of the first closed one.
size_t WaitAny(std::span<const Event> events);
size_t WaitAny(std::initializer_list<Event> events);

// The index of the first closed one of the events; events.size() when none is.
size_t FirstClosed(std::span<const Event> events);

// While it lives, calls fn once for each of the events that closes: at once, on this
// thread, for one closed already, otherwise on the closing thread, which may still be
// calling it as this goes, so fn holds whatever it uses. For a wait on the system's
// objects that must also end with an event.
class OnAnyClose {
 public:
  OnAnyClose(std::span<const Event> events, const std::function<void()>& fn);
  ~OnAnyClose();
  OnAnyClose(const OnAnyClose&) = delete;
  OnAnyClose& operator=(const OnAnyClose&) = delete;

 private:
  std::span<const Event> events_;
  std::vector<uint64_t> tickets_;
};

}  // namespace tervan
