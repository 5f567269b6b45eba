#pragma once
// Outcome errors of the RustDesk engine and workspace: each made once, recognised by identity.
#include "base/error.h"

namespace tervan::rustdesk {

extern const Error ErrInvalidStart;            // "invalid_start"
extern const Error ErrSHA256Mismatch;          // "sha256 mismatch"
extern const Error ErrUnsupportedPlatform;     // "unsupported_platform"
extern const Error ErrRustDeskAlreadyRunning;  // "rustdesk_already_running"
extern const Error ErrDownloadFailed;          // "download_failed"
extern const Error ErrPrepareFailed;           // "prepare_failed"
extern const Error ErrLaunchFailed;            // "launch_failed"
extern const Error ErrRustDeskExited;          // "rustdesk_exited"
extern const Error ErrRelayUnreachable;        // "relay_unreachable"
extern const Error ErrIDUnavailable;           // "id_unavailable"
extern const Error ErrPasswordNotSet;          // "password_not_set"
extern const Error ErrStopped;                 // "stopped": asked to prepare or start after Stop
extern const Error ErrTeardownIncomplete;      // "teardown_incomplete"
extern const Error ErrUnsafeIPCDir;            // "unsafe_ipc_dir"
// "already_open": another instance of the client holds the instance lock. Not the
// Console's api::ErrRequestAlreadyOpen, which reads the same.
extern const Error ErrInstanceAlreadyOpen;

}  // namespace tervan::rustdesk
