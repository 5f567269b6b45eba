#include "sys/fault.h"

namespace tervan::sys {

Error faultAt(std::string_view, std::string_view) { return {}; }

}  // namespace tervan::sys
