/*
 * Runs a command's blocking work on a runtime worker, in the given Sequence when one is passed,
 * and answers on the main loop.
 */
#include "pane/core/command.hpp"

#include "pane/core/app_core.hpp"
#include "pane/core/runtime.hpp"

namespace pane {

std::shared_ptr<ResourceTable> CommandCall::resources() const { return app.core().resources.table(webview_label); }

void CommandCall::answer_blocking(std::move_only_function<CommandResult()> work, Sequence* sequence) const {
  // The lambda holds its own copy of the responder, whose sink is shared.
  auto answer = [responder = responder](CommandResult result) mutable { responder.answer(std::move(result)); };
  if (sequence)
    run_blocking(*sequence, app.runtime(), std::move(work), std::move(answer));
  else
    run_blocking(app.runtime(), std::move(work), std::move(answer));
}

}  // namespace pane
