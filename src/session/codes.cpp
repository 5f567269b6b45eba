#include "session/codes.h"

#include "api/errors.h"
#include "rustdesk/errors.h"

namespace tervan::session {

const Error ErrInternal = Error::New("internal_error");

const std::array<const Error*, 17>& classified() {
  // The first match wins: an error that wraps both "download_failed" and
  // "prepare_failed" is a failed download.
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

std::string code(const Error& err) {
  for (const Error* e : classified())
    if (err.Is(*e)) return e->text();
  if (err.Is(ErrInternal)) return ErrInternal.text();
  return kNetwork;
}

}  // namespace tervan::session
