#include "rustdesk/errors.h"

namespace tervan::rustdesk {

const Error ErrInvalidStart = Error::New("invalid_start");
const Error ErrSHA256Mismatch = Error::New("sha256 mismatch");
const Error ErrUnsupportedPlatform = Error::New("unsupported_platform");
const Error ErrRustDeskAlreadyRunning = Error::New("rustdesk_already_running");
const Error ErrDownloadFailed = Error::New("download_failed");
const Error ErrPrepareFailed = Error::New("prepare_failed");
const Error ErrLaunchFailed = Error::New("launch_failed");
const Error ErrRustDeskExited = Error::New("rustdesk_exited");
const Error ErrRelayUnreachable = Error::New("relay_unreachable");
const Error ErrIDUnavailable = Error::New("id_unavailable");
const Error ErrPasswordNotSet = Error::New("password_not_set");
const Error ErrStopped = Error::New("stopped");
const Error ErrTeardownIncomplete = Error::New("teardown_incomplete");
const Error ErrUnsafeIPCDir = Error::New("unsafe_ipc_dir");
const Error ErrInstanceAlreadyOpen = Error::New("already_open");

}  // namespace tervan::rustdesk
