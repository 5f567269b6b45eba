#pragma once
// The view: the only thing a user interface receives from the controller.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tervan::session {

// The screens a view names; the controller produces these eight and no other.
inline constexpr char kScreenForm[] = "form";              // the request form, again after a rejection
inline constexpr char kScreenSending[] = "sending";        // the request is being created
inline constexpr char kScreenWait[] = "wait";              // registered, waiting for a technician
inline constexpr char kScreenConnecting[] = "connecting";  // a technician took it; RustDesk is being started
inline constexpr char kScreenLive[] = "live";              // the remote-desktop session runs
inline constexpr char kScreenEnd[] = "end";                // ended in an orderly way
inline constexpr char kScreenNone[] = "none";              // closed or expired before any technician came
inline constexpr char kScreenError[] = "error";            // something failed

inline constexpr std::array<std::string_view, 8> kScreens = {
    kScreenForm, kScreenSending, kScreenWait, kScreenConnecting,
    kScreenLive, kScreenEnd, kScreenNone, kScreenError,
};

// Whether a view on this screen is the last of its request: nothing follows it until
// the user asks again, so the interfaces stop following there and offer a new request.
bool endsSession(std::string_view screen);

struct View {
  std::string Screen;  // one of kScreens
  std::string Code;
  std::string Technician;
  bool OfficeOpen = false;
  std::string ExpiresAt;  // RFC 3339, whole seconds
  std::string StartedAt;
  std::string EndedAt;
  std::string Message;  // an outcome code (session/codes.h)
  std::vector<std::string> Fields;
  bool Offline = false;
  std::string Notice;  // a notice code (session/codes.h)

  bool operator==(const View&) const = default;
};

// The JSON form: fixed key order, empty texts and lists left out, "office_open"
// always present, "offline" only when true; HTML-safe.
std::string ToJSON(const View& v);

}  // namespace tervan::session
