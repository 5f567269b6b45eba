#include "sys/process/process_list.h"

#include "sys/process/process_list_internal.h"

namespace tervan::sys {

const Error ErrProcessGone = Error::New("process gone");
const Error ErrProcessRefused = Error::New("process refused");

Error detail::Gone(const Error& e) { return Error::Wrap(e.text(), {ErrProcessGone}); }
Error detail::Refused(const Error& e) { return Error::Wrap(e.text(), {ErrProcessRefused}); }

}  // namespace tervan::sys
