#include "session/view.h"

#include <array>

#include "api/errors.h"
#include "base/json.h"
#include "rustdesk/errors.h"

namespace tervan::session {

std::string ToJSON(const View& v) {
  json::Object o;
  o.Str("screen", v.Screen);
  if (!v.Code.empty()) o.Str("code", v.Code);
  if (!v.Technician.empty()) o.Str("technician", v.Technician);
  o.Bool("office_open", v.OfficeOpen);
  if (!v.ExpiresAt.empty()) o.Str("expires_at", v.ExpiresAt);
  if (!v.StartedAt.empty()) o.Str("started_at", v.StartedAt);
  if (!v.EndedAt.empty()) o.Str("ended_at", v.EndedAt);
  if (!v.Message.empty()) o.Str("message", v.Message);
  if (!v.Fields.empty()) o.Strs("fields", v.Fields);
  if (v.Offline) o.Bool("offline", true);
  if (!v.Notice.empty()) o.Str("notice", v.Notice);
  return o.Done();
}

namespace {

// Built once, in this order: the first match wins.
const std::array<const Error*, 17>& Classified() {
  static const std::array<const Error*, 17> table = {
      &api::ErrUnauthorized,
      &api::ErrRequestAlreadyOpen,
      &api::ErrRateLimited,
      &api::ErrQueueFull,
      &api::ErrServerError,
      &rustdesk::ErrUnsupportedPlatform,
      &rustdesk::ErrRustDeskAlreadyRunning,
      &rustdesk::ErrDownloadFailed,
      &rustdesk::ErrPrepareFailed,
      &rustdesk::ErrLaunchFailed,
      &rustdesk::ErrRustDeskExited,
      &rustdesk::ErrRelayUnreachable,
      &rustdesk::ErrIDUnavailable,
      &rustdesk::ErrPasswordNotSet,
      &rustdesk::ErrInvalidStart,
      &rustdesk::ErrTeardownIncomplete,
      &rustdesk::ErrUnsafeIPCDir,
  };
  return table;
}

}  // namespace

std::string code(const Error& err) {
  for (const Error* e : Classified())
    if (err.Is(*e)) return e->text();
  if (err && err.text() == "internal_error") return "internal_error";
  return "network";
}

}  // namespace tervan::session
