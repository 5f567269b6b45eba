#pragma once
#include <string>

namespace tervan::app {

// Tells the user about a problem that stops the client: a modal message box titled
// "Quillo Tervan" with the error icon on Windows, one line on standard error elsewhere.
// Returns when dismissed; the caller chooses the exit code.
void fatal(const std::string& text);

}  // namespace tervan::app
