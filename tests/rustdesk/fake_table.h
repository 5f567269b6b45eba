#pragma once
// A made-up process list for the rules that real processes cannot show without other
// users' processes: who may be stopped, who counts, and who holds a restore back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rustdesk/process.h"
#include "sys/process/process_list.h"

namespace tervan::rustdesk {

struct FakeProc {
  uint32_t pid;
  std::string name;
  std::string path;
  bool openable = true;
  bool readable = true;
  enum { Ends, Lingers, Refuses } on_terminate = Ends;
  bool gone = false;  // ended since the list: what cannot be opened or read is gone
  bool elevated = false;  // the system refuses it to us (ErrProcessRefused)
  int lists = 0;          // ends by itself after this many lists (0: never)
  // What the list itself tells, without opening the process.
  sys::Runner runner = sys::Runner::Unknown;
};

// A RustDesk the system refuses to open, as the process list tells of it.
inline FakeProc Unopenable(uint32_t pid, const std::string& path, sys::Runner runner) {
  FakeProc p{pid, "rustdesk.exe", path, false};
  p.runner = runner;
  return p;
}

class FakeTable : public processTable {
 public:
  explicit FakeTable(std::vector<FakeProc> procs) : procs_(std::move(procs)) {}

  int snapshots = 0;
  bool unlisted = false;  // no process list can be taken
  std::vector<Duration> pauses;
  std::map<uint32_t, int> terminations;

  bool each(const sys::ProcessVisitor& visit) override {
    ++snapshots;
    if (unlisted) return false;
    std::erase_if(procs_, [&](auto& p) { return p.lists > 0 && p.lists < snapshots; });
    auto copy = procs_;
    for (const auto& p : copy) visit({.pid = p.pid, .name = p.name, .runner = p.runner});
    return true;
  }
  Result<std::unique_ptr<process>> open(uint32_t pid) override {
    FakeProc* p = find(pid);
    if (!p || !p->openable) return Fail(refusal(p));
    return std::make_unique<handle>(this, pid);
  }
  std::string comparable(std::string_view path) override { return std::string(path); }
  // The process ends by itself.
  void end(uint32_t pid) { std::erase_if(procs_, [&](auto& p) { return p.pid == pid; }); }
  // Whether a RustDesk is in the list now, as the busy check would see it.
  bool anyRustDesk() {
    bool found = false;
    each([&](const sys::ProcessEntry& e) { found = found || isRustDeskName(e.name); });
    --snapshots;
    return found;
  }
  void pause(Duration d) override { pauses.push_back(d); }

 private:
  class handle : public process {
   public:
    handle(FakeTable* t, uint32_t pid) : t_(t), pid_(pid) {}
    Result<std::string> imagePath() override {
      FakeProc* p = t_->find(pid_);
      if (!p->readable) return Fail(refusal(p));
      return p->path;
    }
    Error terminate(uint32_t code) override {
      EXPECT_EQ(code, 1u);
      ++t_->terminations[pid_];
      FakeProc* p = t_->find(pid_);
      if (p->on_terminate == FakeProc::Refuses) return refusal(p);
      if (p->on_terminate == FakeProc::Ends) std::erase_if(t_->procs_, [&](auto& q) { return q.pid == pid_; });
      return {};
    }
    bool waitFor(Duration limit) override {
      EXPECT_EQ(limit, std::chrono::seconds(3));
      FakeProc* p = t_->find(pid_);
      return !p || p->on_terminate != FakeProc::Lingers;
    }

   private:
    FakeTable* t_;
    uint32_t pid_;
  };

  static Error refusal(const FakeProc* p) {
    if (p && p->gone) return Error::Wrap("no such process", {sys::ErrProcessGone});
    return p && p->elevated ? Error::Wrap("access denied", {sys::ErrProcessRefused}) : Error::New("access denied");
  }
  FakeProc* find(uint32_t pid) {
    for (auto& p : procs_)
      if (p.pid == pid) return &p;
    return nullptr;
  }
  std::vector<FakeProc> procs_;
};


}  // namespace tervan::rustdesk
