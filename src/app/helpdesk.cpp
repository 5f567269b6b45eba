/*
 * Gives out the build's TERVAN_HELPDESK_PHONE as it stands.
 */
#include "app/helpdesk.h"

namespace tervan::app {

std::string_view helpdeskPhone() { return TERVAN_HELPDESK_PHONE; }

}  // namespace tervan::app
