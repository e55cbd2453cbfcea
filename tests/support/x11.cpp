/*
 * Reads window state from the X server by running xdotool, xwininfo, xprop and import through
 * run_tool and pulling numbers out of their text output with regular expressions or from_chars. A
 * query returns nothing, or an empty list, when the tool fails or its output lacks a field it
 * needs. geometry and frame_geometry share geometry_from. wait_for_window and
 * wait_for_settled_geometry poll through eventually every 50 ms. capture asks covered first, so it
 * reads back only windows that nothing viewable overlaps.
 */
#include "tests/support/x11.hpp"

#include <cctype>
#include <charconv>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/program.hpp"

namespace test_support::x11 {
namespace {

// Formats the id in the hexadecimal form the tools take on their command lines, e.g. 31457283
// becomes "0x1e00003".
std::string hex(WindowId window) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, window, 16).ptr;
  return "0x" + std::string(text, end);
}

// The pattern must have one group of digits; the first match's group is returned as an int.
std::optional<int> field(const std::string& text, const std::regex& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return std::nullopt;
  return std::stoi(match[1].str());
}

// Looks for xprop's line such as "program specified minimum size: 300 by 200", giving Size{300,
// 200}; without that line the hint counts as unset.
std::optional<Size> size_hint(WindowId window, std::string_view which) {
  auto out = run_tool({"xprop", "-id", hex(window), "WM_NORMAL_HINTS"});
  if (!out) return std::nullopt;
  std::regex pattern("program specified " + std::string(which) + " size: (\\d+) by (\\d+)");
  std::smatch match;
  if (!std::regex_search(*out, match, pattern)) return std::nullopt;
  return Size{std::stoi(match[1].str()), std::stoi(match[2].str())};
}

// All four fields must be present; frame_geometry adds the border width to this result itself.
std::optional<Geometry> geometry_from(const std::string& out) {
  auto x = field(out, std::regex("Absolute upper-left X:\\s+(-?\\d+)"));
  auto y = field(out, std::regex("Absolute upper-left Y:\\s+(-?\\d+)"));
  auto width = field(out, std::regex("Width:\\s+(\\d+)"));
  auto height = field(out, std::regex("Height:\\s+(\\d+)"));
  if (!x || !y || !width || !height) return std::nullopt;
  return Geometry{*x, *y, *width, *height};
}

// True when a viewable top-level window above this one overlaps it.
bool covered(WindowId window) {
  auto out = run_tool({"xwininfo", "-root", "-children"});
  auto mine = geometry(window);
  // When either reading fails the window counts as covered, so capture returns nothing rather than
  // pixels it cannot vouch for.
  if (!out || !mine) return true;
  // One line a child, from the top of the stack down: "0x1e00003 "title": (...)  WxH+X+Y  +X+Y".
  static const std::regex child("^\\s*(0x[0-9a-fA-F]+) .*\\s(\\d+)x(\\d+)\\+?(-?\\d+)\\+?(-?\\d+)\\s+\\S+\\s*$");
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, child)) continue;
    const WindowId id = std::stoul(match[1].str(), nullptr, 16);
    // Reaching the window itself ends the search, since every line after it is stacked below.
    if (id == window) return false;
    const int width = std::stoi(match[2].str()), height = std::stoi(match[3].str());
    const int x = std::stoi(match[4].str()), y = std::stoi(match[5].str());
    // Rectangle intersection with exclusive right and bottom edges: a window spanning x 0 to 399
    // (width 400) does not overlap one that starts at x 400.
    const bool overlaps = x < mine->x + mine->width && mine->x < x + width && y < mine->y + mine->height &&
                          mine->y < y + height;
    if (!overlaps) continue;
    // Only windows that overlap cost a further xwininfo call, and only a viewable one counts, so
    // unmapped windows in the stack are ignored.
    auto state = run_tool({"xwininfo", "-id", match[1].str()});
    if (state && state->find("Map State: IsViewable") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Escapes each metacharacter and anchors both ends, so "App (1)" becomes "^App \(1\)$".
std::vector<WindowId> find_windows(std::string_view title, std::optional<pid_t> pid) {
  // xdotool matches --name as a regular expression; the title is escaped so it matches only itself.
  std::string pattern = "^";
  for (char c : title) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  pattern += "$";
  // --all: xdotool's default joins the conditions with "or".
  std::vector<std::string> argv{"xdotool", "search", "--all", "--onlyvisible"};
  if (pid) argv.insert(argv.end(), {"--pid", std::to_string(*pid)});
  argv.insert(argv.end(), {"--name", pattern});
  std::vector<WindowId> windows;
  // xdotool ends with status 1 when nothing matches.
  if (auto out = run_tool(argv)) {
    // One decimal id per line; the end > start check skips empty lines, and the npos fallback
    // takes a last line that has no newline.
    std::size_t start = 0;
    while (start < out->size()) {
      auto end = out->find('\n', start);
      if (end == std::string::npos) end = out->size();
      if (end > start) windows.push_back(std::stoul(out->substr(start, end - start)));
      start = end + 1;
    }
  }
  return windows;
}

std::optional<WindowId> wait_for_window(std::string_view title, std::optional<pid_t> pid,
                                        std::chrono::milliseconds timeout) {
  std::optional<WindowId> found;
  eventually([&] {
    auto windows = find_windows(title, pid);
    // When several windows match, the first one xdotool listed is taken.
    if (!windows.empty()) found = windows.front();
    return found.has_value();
  }, timeout, std::chrono::milliseconds(50));
  return found;
}

std::optional<Geometry> geometry(WindowId window) {
  auto out = run_tool({"xwininfo", "-id", hex(window)});
  if (!out) return std::nullopt;
  return geometry_from(*out);
}

std::optional<Geometry> frame_geometry(WindowId window) {
  // xwininfo's -frame only applies to windows picked with the mouse: walk up to the root's child instead.
  std::regex root_pattern("Root window id: (0x[0-9a-f]+)"), parent_pattern("Parent window id: (0x[0-9a-f]+)");
  std::string at = hex(window);
  // Climbs parent links until the parent is the root, for at most 16 levels; the window reached is
  // the frame, or the window itself when its parent is already the root.
  for (int depth = 0; depth < 16; ++depth) {
    auto tree = run_tool({"xwininfo", "-children", "-id", at});
    std::smatch root, parent;
    if (!tree || !std::regex_search(*tree, root, root_pattern) || !std::regex_search(*tree, parent, parent_pattern))
      return std::nullopt;
    if (parent[1].str() == root[1].str()) break;
    at = parent[1].str();
  }
  auto out = run_tool({"xwininfo", "-id", at});
  if (!out) return std::nullopt;
  auto frame = geometry_from(*out);
  auto border = field(*out, std::regex("Border width:\\s+(\\d+)"));
  if (!frame || !border) return std::nullopt;
  // Widens the frame by the border on every side: a frame at 100,50 of 800x600 with border 2
  // becomes 98,48 of 804x604.
  return Geometry{frame->x - *border, frame->y - *border, frame->width + 2 * *border, frame->height + 2 * *border};
}

bool wait_for_settled_geometry(WindowId window, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  constexpr auto settled_for = std::chrono::milliseconds(500);
  std::optional<std::pair<Geometry, Geometry>> last;
  auto since = Clock::now();
  return eventually([&] {
    auto inner = geometry(window);
    auto frame = frame_geometry(window);
    // A frame no taller than the window means it has not been framed yet; clearing last makes the
    // settling time start only after the frame appears.
    if (!inner || !frame || frame->height <= inner->height) {
      last.reset();
      return false;
    }
    const std::pair now{*inner, *frame};
    if (now != last) {
      last = now;
      since = Clock::now();
    }
    // Both geometries must stay equal across polls for 500 ms; any change moves since forward
    // again.
    return Clock::now() - since >= settled_for;
  }, timeout, std::chrono::milliseconds(50));
}

std::optional<std::pair<int, int>> pointer_position() {
  auto out = run_tool({"xdotool", "getmouselocation"});
  if (!out) return std::nullopt;
  // Takes the numbers after "x:" and "y:" in xdotool's output.
  auto x = field(*out, std::regex("x:(-?\\d+)"));
  auto y = field(*out, std::regex("y:(-?\\d+)"));
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

std::optional<Size> screen_size() {
  // The root window's width and height are the screen size.
  auto out = run_tool({"xwininfo", "-root"});
  if (!out) return std::nullopt;
  auto width = field(*out, std::regex("Width:\\s+(\\d+)"));
  auto height = field(*out, std::regex("Height:\\s+(\\d+)"));
  if (!width || !height) return std::nullopt;
  return Size{*width, *height};
}

std::optional<Size> minimum_size(WindowId window) { return size_hint(window, "minimum"); }
std::optional<Size> maximum_size(WindowId window) { return size_hint(window, "maximum"); }

std::vector<Icon> icons(WindowId window) {
  // An explicit format makes xprop print the plain numbers instead of its picture of the icon.
  auto out = run_tool({"xprop", "-id", hex(window), "-f", "_NET_WM_ICON", "32c", " = $0+", "_NET_WM_ICON"});
  std::vector<Icon> result;
  if (!out) return result;
  // The numbers begin after the " = " that the explicit format prints.
  auto equals = out->find(" = ");
  if (equals == std::string::npos) return result;
  std::vector<std::uint32_t> values;
  const char* p = out->data() + equals + 3;
  const char* end = out->data() + out->size();
  // Reads numbers separated by commas and spaces, stopping at the first text that is not a number.
  while (p < end) {
    std::uint32_t value = 0;
    auto [next, error] = std::from_chars(p, end, value);
    if (error != std::errc{}) break;
    values.push_back(value);
    p = next;
    while (p < end && (*p == ',' || *p == ' ')) ++p;
  }
  std::size_t at = 0;
  // _NET_WM_ICON is a flat run of entries, each a width, a height, then width times height pixels;
  // for example 2,1,p,q,16,16,... gives a 2x1 icon and then a 16x16 one. A final entry too short
  // for its size is dropped.
  while (at + 2 <= values.size()) {
    Icon icon{static_cast<int>(values[at]), static_cast<int>(values[at + 1]), {}};
    std::size_t count = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
    if (at + 2 + count > values.size()) break;
    icon.argb.assign(values.begin() + static_cast<long>(at + 2), values.begin() + static_cast<long>(at + 2 + count));
    result.push_back(std::move(icon));
    at += 2 + count;
  }
  return result;
}

// Success means only that import finished successfully.
bool screenshot(const std::filesystem::path& file) {
  return run_tool({"import", "-window", "root", file.string()}).has_value();
}

std::optional<Picture> capture(WindowId window) {
  // A binary PPM: "P6", width, height, maximum value, one white-space character, then the pixels.
  if (covered(window)) return std::nullopt;
  // -depth 8 asks for one byte a sample, and ppm:- sends the image to standard output.
  auto out = run_tool({"import", "-window", hex(window), "-depth", "8", "ppm:-"});
  if (!out || !out->starts_with("P6")) return std::nullopt;
  std::size_t at = 2;
  int fields[3] = {};
  // Reads the width, the height and the maximum value in that order, skipping white space before
  // each.
  for (int& field : fields) {
    while (at < out->size() && std::isspace(static_cast<unsigned char>((*out)[at]))) ++at;
    auto [end, error] = std::from_chars(out->data() + at, out->data() + out->size(), field);
    if (error != std::errc{}) return std::nullopt;
    at = static_cast<std::size_t>(end - out->data());
  }
  // Steps over the single white-space character that ends the header.
  ++at;
  Picture picture{fields[0], fields[1], {}};
  const auto size = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3;
  // Only a maximum value of 255 (one byte a sample) is accepted, and the output must hold every
  // pixel.
  if (fields[2] != 255 || out->size() < at + size) return std::nullopt;
  picture.rgb.assign(out->begin() + static_cast<long>(at), out->begin() + static_cast<long>(at + size));
  return picture;
}

}  // namespace test_support::x11
