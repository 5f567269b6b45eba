/*
 * Decides which screens close a request and turns a view into one JSON object, whose keys follow
 * the order of the calls in ToJSON.
 */
#include "session/view.h"

#include "base/json.h"

namespace tervan::session {

bool endsSession(std::string_view screen) {
  return screen == kScreenEnd || screen == kScreenNone || screen == kScreenError;
}

std::string ToJSON(const View& v) {
  json::Object o;
  o.Str("screen", v.Screen);
  if (!v.Code.empty()) o.Str("code", v.Code);
  if (!v.Technician.empty()) o.Str("technician", v.Technician);
  // Written even when false, like the screen, so a default View yields exactly these two keys.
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

}  // namespace tervan::session
