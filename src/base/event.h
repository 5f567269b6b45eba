#pragma once
// A signal that is closed once and stays closed (a Go channel that is only ever
// closed). Copies share the same signal. Waiting on several at once is WaitAny.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>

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

}  // namespace tervan
