#pragma once

namespace ombrelta {
// Assembles the application and hands the process to the main loop; never returns. First thread only.
[[noreturn]] void run();
}  // namespace ombrelta
