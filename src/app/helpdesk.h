#pragma once
#include <string_view>

namespace tervan::app {

// The help desk's phone number as the build was configured (TERVAN_HELPDESK_PHONE);
// empty when none was set. Checked at configure time: short printable ASCII.
std::string_view helpdeskPhone();

}  // namespace tervan::app
