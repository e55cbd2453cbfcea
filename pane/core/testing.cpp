/*
 * Builds an AppCore from the builder and context, gives it facilities, and wraps it in a handle.
 */
#include "pane/core/testing.hpp"

#include "pane/core/app_core.hpp"
#include "pane/core/facilities.hpp"

namespace pane::testing {

// Delegates with a default-constructed context.
ApplicationHandle make_detached_app(AppBuilder builder) { return make_detached_app(std::move(builder), {}); }

ApplicationHandle make_detached_app(AppBuilder builder, GeneratedContext context) {
  auto core = std::make_shared<AppCore>(std::move(builder), std::move(context));
  core->facilities = make_facilities();
  return ApplicationHandle(core);
}

}  // namespace pane::testing
