#include "pane/core/command.hpp"

#include "pane/core/app_core.hpp"
#include "pane/core/runtime.hpp"

namespace pane {

std::shared_ptr<ResourceTable> CommandCall::resources() const { return app.core().resources.table(webview_label); }

void CommandCall::answer_blocking(std::move_only_function<CommandResult()> work) const {
  run_blocking(app.runtime(), std::move(work),
               [responder = responder](CommandResult result) mutable { responder.answer(std::move(result)); });
}

}  // namespace pane
