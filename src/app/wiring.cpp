/*
 * Builds a factory that hands out engines behind the session interface, each made from the same
 * state directory and settings captured up front.
 */
#include "app/wiring.h"

namespace tervan::app {

std::function<std::unique_ptr<session::Engine>()> engineFactory(const std::string& stateDir, const Endpoints& ends) {
  rustdesk::EngineSettings settings;
  if (ends.artifact) {
    rustdesk::pins pins{.table = {{rustdesk::kPlatformKey, *ends.artifact}}, .allowed = ends.allowed,
                        .loopbackHTTP = ends.loopbackHTTP};
    // Captured by value, because the fetch runs later, when ends may be gone.
    settings.fetch = [pins, art = *ends.artifact](const Context& ctx, const std::string& dest) {
      return rustdesk::downloadFrom(pins, ctx, art.URL, art.SHA256, dest);
    };
  }
  return [stateDir, settings] {
    return std::make_unique<engineAdapter>(std::make_unique<rustdesk::Engine>(stateDir, settings));
  };
}

}  // namespace tervan::app
