// The development client with its window on the stand-in WebView2 runtime, for the
// end-to-end test under Wine: a test program, never a product one. The stand-in's page
// asks for help as a user would, and once the session is live (said with the profile
// folder the runtime was given) the window is closed with WM_CLOSE, as its close button
// does (unless WINDOW_CLIENT_STAYS_OPEN is set); the rest is the real client.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/main.h"
#include "app/startup.h"
#include "app/webview2.h"
#include "base/detached.h"
#include "sys/win/wide.h"
#include "webview2_standin.h"

namespace {

using tervan::standin::Record;
using tervan::standin::Runtime;

bool showing(const Record& r, const std::string& screen) {
  return !r.renders.empty() && r.renders.back().find("\"screen\":\"" + screen + "\"") != std::string::npos;
}

// The user at the page: the form, then the close button once the session is live.
void user() {
  Runtime& rt = Runtime::Get();
  const char* step = "the page to load";
  if (rt.Await([](const Record& r) { return !r.loads.empty(); }, std::chrono::seconds(60))) {
    step = "the live session";
    rt.Call("tervanSubmit", "[\"" + rt.Nonce() +
                                "\",{\"name\":\"Mario Rossi\",\"company\":\"Rossi Impianti\",\"contact\":\"333 123 "
                                "4567\",\"problem\":\"la stampante non va\"}]");
    if (rt.Await([](const Record& r) { return showing(r, "live"); }, std::chrono::seconds(180))) step = nullptr;
  }
  if (step) {
    std::fprintf(stderr, "window client: gave up waiting for %s\n", step);
  } else {
    // Where the runtime was told to keep its profile, for the test to look.
    std::printf("profile: %s\n", tervan::sys::Narrow(rt.Snapshot().dataFolder).c_str());
    std::printf("SESSIONE ATTIVA\n");
  }
  std::fflush(stdout);
  // Left open for a test that ends the client from outside.
  if (!step && GetEnvironmentVariableW(L"WINDOW_CLIENT_STAYS_OPEN", nullptr, 0) > 0) return;
  HWND window = rt.Snapshot().parent;
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  std::string program = "window-client.exe";
  for (int i = 0; i < argc; ++i) (i == 0 ? program : args.emplace_back()) = tervan::sys::Narrow(argv[i]);
  if (argv) LocalFree(argv);
  // The watchdog ("--reap") and the other modes are the real program's.
  if (!args.empty()) return tervan::app::run(program, args);
  tervan::startDetached(user);
  return tervan::app::startup(false, [] { return tervan::app::newWindowOn({&Runtime::Create, &Runtime::Version}); });
}
