// devconsole: a Console for development and tests. Prints its addresses, one a line
// ("http://127.0.0.1:PORT", then "https://127.0.0.1:PORT"), and serves until
// /control/quit, SIGINT or SIGTERM, or the idle limit.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "devconsole.h"

using tervan::devconsole::AutoTechnician;
using tervan::devconsole::Console;
using tervan::devconsole::Settings;

namespace {

const char* kUsage =
    "usage: devconsole [options]\n"
    "  --poll-every SECONDS      poll_every of new requests (1)\n"
    "  --session-minutes M       expiry of a taken request (60)\n"
    "  --office-closed           report office_open false\n"
    "  --idle-exit SECONDS       stop after this long without requests (never)\n"
    "  --keep-alive SECONDS      close a kept connection idle this long (5)\n"
    "  --url-file PATH           also write the addresses to PATH\n"
    "  --quiet                   do not print the addresses on standard output\n"
    "  --auto-after SECONDS      take each request after this long and send a start order\n"
    "  --auto-relay HOST  --auto-key KEY  --auto-password PW  --auto-technician NAME\n"
    "Control: /control/{sessions,reports,create,take,start,close,expire,auto,fault,requests,held,connections,cert,reset,quit}\n";

// Accepts a whole string that reads as a number of zero or more: "1.5" passes, while "5s" fails
// because parsing stops at the "s", and an empty string fails because nothing was read. `out` is
// written even when the result is false, so callers must check the result.
bool number(const char* s, double& out) {
  char* end = nullptr;
  out = std::strtod(s, &end);
  return end && *end == 0 && end != s && out >= 0;
}

}  // namespace

// Exit status 2 means a bad command line, 1 a failure to start or to put the address file in
// place, 0 a normal stop or a request for help.
int main(int argc, char** argv) {
  Settings s;
  AutoTechnician a;
  bool autoOn = false;
  std::string urlFile;
  bool quiet = false;
  for (int i = 1; i < argc; i++) {
    std::string opt = argv[i];
    bool flag = opt == "--office-closed" || opt == "--quiet" || opt == "--help" || opt == "-h";
    // Every option outside the flag list takes a value, so an unknown option in last place is
    // reported here as lacking one.
    if (!flag && i + 1 >= argc) {
      std::cerr << "devconsole: " << opt << " needs a value\n" << kUsage;
      return 2;
    }
    // Steps past the value, which is taken as it stands even if it begins with dashes: "--auto-key
    // --quiet" sets the key to "--quiet".
    const char* v = flag ? "" : argv[++i];
    double d = 0;
    bool ok = true;
    if (opt == "--help" || opt == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (opt == "--quiet") {
      quiet = true;
    } else if (opt == "--office-closed") {
      s.officeOpen = false;
    } else if (opt == "--poll-every") {
      ok = number(v, s.pollEvery);
    } else if (opt == "--session-minutes") {
      ok = number(v, s.sessionMinutes);
    } else if (opt == "--idle-exit") {
      ok = number(v, s.idleExitSeconds);
    } else if (opt == "--keep-alive") {
      // At least one second is required, and the fraction is then dropped: 2.9 becomes 2.
      ok = number(v, d) && d >= 1;
      s.keepAliveSeconds = static_cast<int>(d);
    } else if (opt == "--url-file") {
      urlFile = v;
    } else if (opt == "--auto-after") {
      ok = number(v, d);
      a.afterSeconds = d;
      autoOn = true;
    } else if (opt == "--auto-relay") {
      a.start.relay = v;
    } else if (opt == "--auto-key") {
      a.start.key = v;
    } else if (opt == "--auto-password") {
      a.start.password = v;
    } else if (opt == "--auto-technician") {
      a.technician = v;
    } else {
      std::cerr << "devconsole: unknown option " << opt << "\n" << kUsage;
      return 2;
    }
    if (!ok) {
      std::cerr << "devconsole: bad value for " << opt << ": " << v << "\n";
      return 2;
    }
  }
  // Copied only after the loop, so the --auto options may come in any order; without --auto-after
  // the others have no effect.
  if (autoOn) s.autoTech = a;

  // Signals go to one waiting thread, never to a server thread.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // New threads inherit this mask, so it must be set before the console starts any.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  Console console(s);
  if (std::string err = console.Start(); !err.empty()) {
    std::cerr << "devconsole: " << err << "\n";
    return 1;
  }
  std::string lines = console.HTTPURL() + "\n" + console.HTTPSURL() + "\n";
  // Flushed because main blocks in Wait next, and a reader on a pipe would otherwise not see the
  // addresses until exit.
  if (!quiet) std::cout << lines << std::flush;
  if (!urlFile.empty()) {
    // Written aside and renamed, so a reader never sees half of it.
    std::string tmp = urlFile + ".tmp";
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the rename.
    std::ofstream(tmp) << lines;
    if (std::rename(tmp.c_str(), urlFile.c_str()) != 0) {
      std::cerr << "devconsole: cannot write " << urlFile << "\n";
      return 1;
    }
  }
  // Detached because sigwait may never return when the stop comes from /control/quit or the idle
  // limit, and a join would then hang.
  std::thread([&console, set] {
    int sig = 0;
    sigwait(&set, &sig);
    console.Quit();
  }).detach();
  console.Wait();
  console.Stop();
  return 0;
}
