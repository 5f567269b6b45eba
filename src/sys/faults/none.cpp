/*
 * Lets every operation go ahead: both hooks return an empty Error, which means no fault.
 */
#include "sys/fault.h"

namespace tervan::sys {

Error faultAt(std::string_view, std::string_view) { return {}; }
Error faultAtProcess(std::string_view, uint32_t) { return {}; }

}  // namespace tervan::sys
