/*
 * Runs the background self-update. spawn_update_task starts update_task as a detached async task,
 * and update_task calls check_and_install_update with a callback that ignores the result. That
 * function builds the updater, checks for an update, and then downloads, installs and restarts.
 * Every failure before the restart ends in `done`.
 */
#include "src/update/update_task.hpp"

#include "pane/core/restart.hpp"
#include "pane/core/runtime.hpp"
#include "pane/plugins/updater/update.hpp"
#include "pane/plugins/updater/updater.hpp"

namespace ombrelta {

void spawn_update_task(const pane::ApplicationHandle& app) {
  (void)pane::spawn_async_task([app] { update_task(app); });
}

void update_task(pane::ApplicationHandle app) {
  check_and_install_update(std::move(app), [](base::Result<void>) {});
}

void check_and_install_update(pane::ApplicationHandle app, std::function<void(base::Result<void>)> done) {
  auto checker = pane::updater::build_updater(app);
  if (!checker) return done(std::unexpected(checker.error()));
  pane::updater::check_for_update(*checker, [app, done](pane::updater::CheckOutcome outcome) {
    if (!outcome) return done(std::unexpected(outcome.error()));
    // The check succeeded, but its optional is empty, so no update is due and `done` reports
    // success.
    if (!*outcome) return done({});
    pane::updater::download_and_install_update(app, std::move(**outcome), {}, {},
                                               [app, done](base::Result<void> installed) {
                                                 if (!installed) return done(installed);
                                                 pane::restart_app(app);
                                               });
  });
}

}  // namespace ombrelta
