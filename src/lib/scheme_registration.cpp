#include "src/lib/scheme_registration.hpp"

#include "pane/plugins/deep_link/register_scheme.hpp"

namespace ombrelta {

void register_ombrelta_scheme(const pane::ApplicationHandle& app) {
  (void)pane::deep_link::register_url_scheme(app, URL_SCHEME);
}

}  // namespace ombrelta
