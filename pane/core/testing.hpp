#pragma once
// An application without windows or toolkit, for tests of handlers: managed state, native event
// listeners and emission work; pages do not exist, so page listeners never receive anything.
#include <memory>
#include <vector>

#include "pane/core/app.hpp"
#include "pane/core/builder.hpp"
#include "pane/core/context.hpp"

namespace pane::testing {

// States are taken from the builder (manage_state); the dispatcher and plug-ins are kept too.
ApplicationHandle make_detached_app(AppBuilder builder = {});
// The same with a context of the test's own (configuration, grant and its scopes).
ApplicationHandle make_detached_app(AppBuilder builder, GeneratedContext context);

}  // namespace pane::testing
