#include "src/lib/setup.hpp"

namespace ombrelta {

base::Result<void> setup_app(pane::App& app) {
  (void)app;
  return {};
}

}  // namespace ombrelta
