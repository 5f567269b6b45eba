// A Console reply as the client judges it: any status, any body, whichever call.
// The content type is not given: the client reads the body whatever it says.
#include <fuzzer/FuzzedDataProvider.h>

#include "api/client.h"
#include "api/errors.h"
#include "check.h"

using namespace tervan;

namespace {

void checkStatus(const api::Status& s) {
  for (const std::string* t : {&s.State, &s.Technician}) FUZZ_CHECK(fuzz::IsValidUTF8(*t));
  if (s.Start)
    for (const std::string* t : {&s.Start->Relay, &s.Start->Key, &s.Start->Password}) FUZZ_CHECK(fuzz::IsValidUTF8(*t));
  if (s.ExpiresAt) FUZZ_CHECK(s.ExpiresAt->t >= kFarPast && s.ExpiresAt->t <= kFarFuture);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  int status = in.ConsumeIntegralInRange(100, 599);
  int call = in.ConsumeIntegralInRange(0, 2);
  std::string body = in.ConsumeRemainingBytesAsString();

  Error err;
  if (call == 0) {
    api::Created c;
    err = api::judgeReply(status, body, [&](std::string_view b) {
      auto r = api::DecodeCreated(b);
      if (!r) return r.error();
      c = *r;
      return Error();
    });
    if (!err) {
      FUZZ_CHECK(c.PollEvery >= Duration::zero() && c.PollEvery <= std::chrono::hours(24));
      for (const std::string* t : {&c.SessionID, &c.Token, &c.Code}) FUZZ_CHECK(fuzz::IsValidUTF8(*t));
    }
  } else if (call == 1) {
    err = api::judgeReply(status, body, [&](std::string_view b) {
      auto r = api::DecodeStatus(b);
      if (!r) return r.error();
      checkStatus(*r);
      // Invalid bytes read as U+FFFD: the body and its cleaned form decode alike.
      auto clean = api::DecodeStatus(text::ValidUTF8(b));
      FUZZ_CHECK(clean && clean->Technician == r->Technician && clean->State == r->State);
      return Error();
    });
  } else {
    err = api::judgeReply(status, body, nullptr);
  }
  // Every failure is one of the outcome errors, never a bare text.
  if (err) {
    bool known = false;
    for (const Error* e : {&api::ErrServerError, &api::ErrUnauthorized, &api::ErrRateLimited,
                           &api::ErrRequestAlreadyOpen, &api::ErrQueueFull, &api::ErrValidation})
      known = known || err.Is(*e);
    FUZZ_CHECK(known);
  }
  if (status >= 200 && status <= 299 && call == 2) FUZZ_CHECK(!err);
  return 0;
}
