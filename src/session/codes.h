#pragma once
// Outcome codes: the short words that say why a request or session ended or failed.
// The outcome errors live in the package that returns them (api/errors.h,
// rustdesk/errors.h); the codes that no package returns as an error live here, so
// that the controller, the loop and the user interfaces name each one the same way.
// Each user interface keeps its own Italian text for a code.
#include <array>
#include <string>

#include "base/error.h"

namespace tervan::session {

// "internal_error": a fault was caught in a controller task. An error rather than a
// text, so that a fault wrapped with context still classifies as one.
extern const Error ErrInternal;

// Message of an error view and detail of a "failed" report.
inline constexpr char kNetwork[] = "network";                         // no outcome error was found
inline constexpr char kConsoleUnreachable[] = "console_unreachable";  // a live session lost the Console
inline constexpr char kWindowFailed[] = "window_failed";              // the window could not go on

// Message of a form view: the Console rejected fields.
inline constexpr char kInvalid[] = "invalid";

// Report statuses. "cancelled" is also the end view's message when the user withdraws
// the request, "failed" the error view's when the Console ends a request unexpectedly.
inline constexpr char kStarted[] = "started";
inline constexpr char kStopped[] = "stopped";      // a run that had gone live ended
inline constexpr char kCancelled[] = "cancelled";  // a run ended before going live
inline constexpr char kFailed[] = "failed";        // a run ended by a failure

// Messages of an end view.
inline constexpr char kStoppedByYou[] = "stopped_by_you";
inline constexpr char kClosedByYou[] = "closed_by_you";
inline constexpr char kTechnicianClosed[] = "technician_closed";
inline constexpr char kExpired[] = "expired";

// Detail of the report when the local expiry timer ended a live session.
inline constexpr char kLocalExpiry[] = "local_expiry";

// Notices the application shell puts into every view.
inline constexpr char kNoticeCleanupPending[] = "cleanup_pending";  // an earlier session is not cleaned up
// A desktop on Wayland, where RustDesk needs the user's consent: no build of ours
// chooses it yet, but both interfaces carry its text.
inline constexpr char kNoticeWayland[] = "wayland";

// The outcome errors that `code` tells apart, in the order it tries them.
const std::array<const Error*, 17>& classified();

// The outcome code of any error: the text of the first classified outcome error it
// is or wraps, else "internal_error" for ErrInternal, else "network".
std::string code(const Error& err);

}  // namespace tervan::session
