/*
 * Checks how an error becomes the short outcome code of a session. Known outcome errors are
 * recognised by identity, even when wrapped or joined with others, and whatever is not in the
 * table, an empty Error included, comes out as network.
 */
#include <gtest/gtest.h>

#include "api/errors.h"
#include "rustdesk/errors.h"
#include "session/codes.h"

namespace tervan::session {
namespace {

// When several known errors are joined, the order of the table decides and not the order in the
// join: prepare before download still gives download_failed, and an internal error before an
// incomplete teardown gives teardown_incomplete. Errors made from the text of a code have a
// different identity, so they fall through to network.
TEST(Code, ClassifiesThroughWrappingAndJoiningInTableOrder) {
  struct Case {
    Error err;
    std::string code;
  } cases[] = {
      {Wrapw("console non raggiungibile: ", Error::New("connection refused")), "network"},
      {Wrapv(api::ErrServerError, "http 500"), "server_error"},
      {ErrInternal, "internal_error"},
      {Wrapv(ErrInternal, "scripted fault"), "internal_error"},
      {Error::Join({ErrInternal, Wrapv(rustdesk::ErrTeardownIncomplete, "x")}), "teardown_incomplete"},
      {Error::New("internal_error"), "network"},  // same text, not the outcome error
      {Error::New("an internal_error happened"), "network"},
      {Error{}, "network"},
      {Error::New("server_error"), "network"},  // same text, not the outcome error
      {Wrapv(rustdesk::ErrDownloadFailed, Error::Wrap("sha256 mismatch", {rustdesk::ErrSHA256Mismatch})),
       "download_failed"},
      {Error::Join({Wrapv(rustdesk::ErrPrepareFailed, "x"), Wrapv(rustdesk::ErrDownloadFailed, "y")}),
       "download_failed"},
      {Wrapv(rustdesk::ErrTeardownIncomplete, Error::New("1 processi RustDesk non terminabili")),
       "teardown_incomplete"},
      {api::ErrRequestAlreadyOpen, "already_open"},
      {rustdesk::ErrInstanceAlreadyOpen, "network"},  // the lock's "already_open" is not classified
      {api::ErrValidation, "network"},
      {rustdesk::ErrStopped, "network"},
      {Wrapv(rustdesk::ErrInvalidStart, "relay"), "invalid_start"},
  };
  // The error's text is printed on failure, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(code(c.err), c.code) << c.err.text();
}

}  // namespace
}  // namespace tervan::session
