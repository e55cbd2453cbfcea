#pragma once
// The background self-update, started once per process by the last step of setup: check the update
// manifest, download the newer package, verify its signature, install it and restart. Every failure
// ends it without a trace; the next start tries afresh.
#include <functional>

#include "base/error.hpp"
#include "pane/core/app.hpp"

namespace ombrelta {

// Starts update_task on the application's runtime, which the caller has entered around the call; the
// task is never waited for. Main thread.
void spawn_update_task(const pane::ApplicationHandle& app);

// Runs check_and_install_update and drops its outcome.
void update_task(pane::ApplicationHandle app);

// build_updater, then the check, and when an update is due the download with handlers that do nothing,
// the signature test and the installation, then the restart. `done` receives the error, or success when
// no update is due; after an installation the process restarts and `done` is not called. The network
// waits hold no thread of the runtime; the signature test and the installation run on one of its workers.
void check_and_install_update(pane::ApplicationHandle app, std::function<void(base::Result<void>)> done);

}  // namespace ombrelta
