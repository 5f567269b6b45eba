#pragma once
// Outcome errors of the Console client: each made once, recognised by identity.
#include "base/error.h"

namespace tervan::api {

extern const Error ErrUnauthorized;  // "unauthorized": 401
extern const Error ErrRateLimited;   // "rate_limited": 429
// "already_open": 429 naming a request of this client that is still open. Not the
// instance lock's rustdesk::ErrInstanceAlreadyOpen, which reads the same.
extern const Error ErrRequestAlreadyOpen;
extern const Error ErrQueueFull;     // "queue_full": 503
extern const Error ErrValidation;    // "validation": 422
extern const Error ErrServerError;   // "server_error": unusable reply

}  // namespace tervan::api
