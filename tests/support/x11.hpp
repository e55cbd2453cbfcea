#pragma once
// What the X server knows about a program's windows, read with the standard X tools (xdotool, xwininfo,
// xprop, ImageMagick's import), so the program is seen exactly as a window manager would see it.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support::x11 {

using WindowId = unsigned long;

struct Geometry {
  int x = 0, y = 0;  // upper-left corner on the root window
  int width = 0, height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

struct Size {
  int width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // _NET_WM_ICON order: rows top to bottom, 0xAARRGGBB
};

// Mapped windows whose title is exactly `title`, of the process `pid` when given (by _NET_WM_PID).
std::vector<WindowId> find_windows(std::string_view title, std::optional<pid_t> pid = std::nullopt);
// The first such window to appear before the deadline.
std::optional<WindowId> wait_for_window(std::string_view title, std::optional<pid_t> pid,
                                        std::chrono::milliseconds timeout);

std::optional<Geometry> geometry(WindowId window);
// The window manager's frame around the window (the window itself when nothing reparented it), its
// border included.
std::optional<Geometry> frame_geometry(WindowId window);
// Waits until the window manager has framed the window and neither the window nor its frame has moved
// for half a second: a window manager places a new window a while after it is mapped. False at the
// deadline.
bool wait_for_settled_geometry(WindowId window, std::chrono::milliseconds timeout);
// Where the pointer is on the root window.
std::optional<std::pair<int, int>> pointer_position();
std::optional<Size> screen_size();
// From WM_NORMAL_HINTS; nothing when the hint is not set.
std::optional<Size> minimum_size(WindowId window);
std::optional<Size> maximum_size(WindowId window);
// Every icon in _NET_WM_ICON, in the order given.
std::vector<Icon> icons(WindowId window);

// The whole screen as a PNG file.
bool screenshot(const std::filesystem::path& file);

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
  std::array<std::uint8_t, 3> at(int x, int y) const {
    const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};
// What the window shows now; nothing when it cannot be read or when another window covers part of it
// (the windows of other tests on the same display), since the covered part would not be its own.
std::optional<Picture> capture(WindowId window);

}  // namespace test_support::x11
