#include "api/errors.h"

namespace tervan::api {

const Error ErrUnauthorized = Error::New("unauthorized");
const Error ErrRateLimited = Error::New("rate_limited");
const Error ErrRequestAlreadyOpen = Error::New("already_open");
const Error ErrQueueFull = Error::New("queue_full");
const Error ErrValidation = Error::New("validation");
const Error ErrServerError = Error::New("server_error");

}  // namespace tervan::api
