#include "app/endpoints.h"

#ifdef TERVAN_DEV_BUILD
#include "sys/env.h"
#endif

namespace tervan::app {

Endpoints endpoints() {
  Endpoints e{TERVAN_CONSOLE_URL};
#ifdef TERVAN_DEV_BUILD
  if (std::string v = sys::Getenv("TERVAN_CONSOLE_URL"); !v.empty()) e.console_url = v;
#endif
  return e;
}

}  // namespace tervan::app
