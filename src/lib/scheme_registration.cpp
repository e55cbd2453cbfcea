#include "src/lib/scheme_registration.hpp"

#include "pane/core/runtime.hpp"
#include "pane/plugins/deep_link/register_scheme.hpp"

namespace ombrelta {

void register_ombrelta_scheme(const pane::ApplicationHandle& app) {
  // The entry is written and the desktop programs run on a worker: the main loop does not wait for them.
  pane::run_blocking(
      app, [inputs = pane::deep_link::scheme_registration_inputs(app)] {
        (void)pane::deep_link::register_url_scheme(inputs, URL_SCHEME);
      },
      [] {});
}

}  // namespace ombrelta
