#pragma once
// The Console's records as the client writes and reads them.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/rfc3339.h"

namespace tervan::api {

struct Host {
  std::string Hostname;
  std::string OS;
  std::string Arch;
  std::string AppVersion;
};

// Body of the create call; every key is always written, in this order.
struct Request {
  std::string Name;
  std::string Company;
  std::string Contact;
  std::string Problem;
  api::Host Host;
};

struct Created {
  std::string SessionID;
  std::string Token;  // secret: memory only
  std::string Code;
  Duration PollEvery{0};  // seconds on the wire, truncated to whole nanoseconds
};

// The start order inside a status.
struct Start {
  std::string Relay;
  std::string Key;
  std::string Password;
};

// The Console's states of a request (a status's "status" key); a state it may add
// later counts as over, like "expired" and "closed".
inline constexpr char kStatePending[] = "pending";
inline constexpr char kStateActive[] = "active";
inline constexpr char kStateExpired[] = "expired";
inline constexpr char kStateClosed[] = "closed";

struct Status {
  std::string State;  // the "status" key, one of the states above or another
  std::string Technician;
  std::optional<ZonedTime> ExpiresAt;
  bool OfficeOpen = false;
  std::optional<api::Start> Start;

  // Neither "pending" nor "active": the request is over.
  bool Terminal() const { return State != kStatePending && State != kStateActive; }
};

struct Report {
  std::string Status;
  std::string RustDeskID;
  std::string Detail;  // cut to its first 250 bytes when encoded
};

// A 422 reply: field name to the Console's messages about it.
struct ValidationError : ErrorPayload {
  std::map<std::string, std::vector<std::string>> Fields;
};

// An error reading "validation" that unwraps to ErrValidation and carries the map.
Error NewValidationError(std::map<std::string, std::vector<std::string>> fields);

std::string EncodeHost(const Host& h);
std::string EncodeRequest(const Request& r);
std::string EncodeReport(const Report& r);
// Decoding: unknown keys ignored, missing or null keys leave zero values, a value of
// the wrong type (or an "expires_at" that is not RFC 3339) makes the body invalid.
Result<Created> DecodeCreated(std::string_view body);
Result<Status> DecodeStatus(std::string_view body);

}  // namespace tervan::api
