#include "api/records.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "api/errors.h"
#include "api/reply_json.h"
#include "base/json.h"
#include "base/text.h"

namespace tervan::api {

using Json = nlohmann::json;

Json parseLenient(std::string_view body) {
  // A Console may send text in another encoding (a name in Latin-1): each invalid byte
  // reads as U+FFFD, as common JSON decoders do, instead of failing the whole reply.
  // Outside strings such a byte is invalid JSON either way.
  // Read through a view, as every other JSON text of the program is: each kind of input
  // is a whole parser of its own in the exe.
  std::string valid = text::ValidUTF8(body);
  return Json::parse(std::string_view(valid), nullptr, false);
}

namespace {

// The reply is parsed without exceptions: a bad body is an error value, and nothing
// the Console sends can throw out of here.
Result<Json> parseObject(std::string_view body) {
  Json j = parseLenient(body);
  if (j.is_discarded()) return Fail(Error::New("not JSON"));
  if (!j.is_object()) return Fail(Error::New("not a JSON object"));
  return j;
}

// A text field: absent or null leaves it empty, another type is an error.
Error readString(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Error::New(std::string(key) + ": not a string");
  out = it->get_ref<const std::string&>();
  return {};
}

Error readBool(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return Error::New(std::string(key) + ": not a boolean");
  out = it->get<bool>();
  return {};
}

// Seconds as the Console sends them, truncated toward zero to whole nanoseconds. A
// negative or absurd value reads as zero or a day: the poll loop must neither spin nor
// overflow its clock on it.
Duration pollInterval(double seconds) {
  if (!(seconds > 0)) return Duration::zero();
  constexpr double kMax = 24 * 3600;
  if (seconds > kMax) seconds = kMax;
  return Duration(static_cast<int64_t>(std::trunc(seconds * 1e9)));
}

}  // namespace

std::string EncodeHost(const Host& h) {
  return json::Object()
      .Str("hostname", h.Hostname)
      .Str("os", h.OS)
      .Str("arch", h.Arch)
      .Str("app_version", h.AppVersion)
      .Done();
}

std::string EncodeRequest(const Request& r) {
  return json::Object()
      .Str("name", r.Name)
      .Str("company", r.Company)
      .Str("contact", r.Contact)
      .Str("problem", r.Problem)
      .Raw("host", EncodeHost(r.Host))
      .Done();
}

std::string EncodeReport(const Report& r) {
  json::Object o;
  o.Str("status", r.Status);
  if (!r.RustDeskID.empty()) o.Str("rustdesk_id", r.RustDeskID);
  if (!r.Detail.empty()) o.Str("detail", std::string_view(r.Detail).substr(0, 250));
  return o.Done();
}

Result<Created> DecodeCreated(std::string_view body) {
  auto j = parseObject(body);
  if (!j) return Fail(j.error());
  Created c;
  for (auto [key, out] : {std::pair{"session_id", &c.SessionID}, {"token", &c.Token}, {"code", &c.Code}})
    if (Error e = readString(*j, key, *out)) return Fail(e);
  auto it = j->find("poll_every");
  if (it != j->end() && !it->is_null()) {
    if (!it->is_number()) return Fail(Error::New("poll_every: not a number"));
    c.PollEvery = pollInterval(it->get<double>());
  }
  return c;
}

Result<Status> DecodeStatus(std::string_view body) {
  auto j = parseObject(body);
  if (!j) return Fail(j.error());
  Status s;
  if (Error e = readString(*j, "status", s.State)) return Fail(e);
  if (Error e = readString(*j, "technician", s.Technician)) return Fail(e);
  if (Error e = readBool(*j, "office_open", s.OfficeOpen)) return Fail(e);
  std::string expires;
  if (Error e = readString(*j, "expires_at", expires)) return Fail(e);
  if (auto it = j->find("expires_at"); it != j->end() && it->is_string()) {
    auto t = ParseRFC3339(expires);
    if (!t) return Fail(Wrapw("expires_at: ", t.error()));
    s.ExpiresAt = *t;
  }
  if (auto it = j->find("start"); it != j->end() && !it->is_null()) {
    if (!it->is_object()) return Fail(Error::New("start: not an object"));
    api::Start st;
    for (auto [key, out] : {std::pair{"relay", &st.Relay}, {"key", &st.Key}, {"password", &st.Password}})
      if (Error e = readString(*it, key, *out)) return Fail(e);
    s.Start = st;
  }
  return s;
}

Error NewValidationError(std::map<std::string, std::vector<std::string>> fields) {
  auto payload = std::make_shared<ValidationError>();
  payload->Fields = std::move(fields);
  return Error::Wrap(ErrValidation.text(), {ErrValidation}, payload);
}

}  // namespace tervan::api
