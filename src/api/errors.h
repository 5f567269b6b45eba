#pragma once
// Outcome errors of the Console client: each made once, recognised by identity.
#include "base/error.h"

namespace tervan::api {

extern const Error ErrUnauthorized;  // "unauthorized": 401
extern const Error ErrRateLimited;   // "rate_limited": 429
extern const Error ErrAlreadyOpen;   // "already_open": 429 naming an open request
extern const Error ErrQueueFull;     // "queue_full": 503
extern const Error ErrValidation;    // "validation": 422
extern const Error ErrServerError;   // "server_error": unusable reply

}  // namespace tervan::api
