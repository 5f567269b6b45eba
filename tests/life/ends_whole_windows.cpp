// A test program that is cut short (by CTest's time limit, say) must not leave its
// children running: under Wine a child does not end with its parent, and one stand-in
// RustDesk left behind makes every later engine test see "RustDesk already running".
// Before main, the program puts itself in a job that ends every member when its last
// handle closes, which happens when this process ends, however it ends.
#include <windows.h>

#include <cstdio>

namespace {

struct EndsWhole {
  EndsWhole() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
      std::fprintf(stderr, "test program: no job object (%lu); its children may outlive it\n", GetLastError());
      return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    // Breakaway stays allowed: the watchdog's tests start one that must outlive its client.
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info) ||
        !AssignProcessToJobObject(job, GetCurrentProcess())) {
      std::fprintf(stderr, "test program: cannot join a job (%lu); its children may outlive it\n", GetLastError());
      CloseHandle(job);
    }
    // Otherwise the handle stays open for the process's life, on purpose.
  }
} endsWhole;

}  // namespace
