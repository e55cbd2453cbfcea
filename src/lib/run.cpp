#include "src/lib/run.hpp"

#include <cstdlib>

namespace ombrelta {
void run() { std::exit(0); }
}  // namespace ombrelta
