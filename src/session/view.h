#pragma once
// The view: the only thing a user interface receives from the controller.
#include <string>
#include <vector>

namespace tervan::session {

struct View {
  std::string Screen;  // "form", "sending", "wait", "connecting", "live", "end", "none", "error"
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
