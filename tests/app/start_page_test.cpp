// What the embedded start page and the window icon must hold; its behaviour in a webview is start_page_webview_test.cpp.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>
#include <string>

#include "assets/embedded.hpp"
#include "config/deployment.hpp"

namespace {

std::string start_page() {
  const auto bytes = ombrelta::assets::make_asset_table().get("/index.html");
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// CSS without white space, so the checks do not depend on how the page is laid out.
std::string squeezed(std::string text) {
  std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
  return text;
}

// The text of the block that follows `opening` (up to its matching brace), or "" when absent.
std::string block_after(const std::string& css, const std::string& opening) {
  const std::size_t at = css.find(opening);
  if (at == std::string::npos) return {};
  const std::size_t start = css.find('{', at);
  int depth = 0;
  for (std::size_t i = start; i < css.size(); ++i) {
    if (css[i] == '{') ++depth;
    if (css[i] == '}' && --depth == 0) return css.substr(start, i - start + 1);
  }
  return {};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(StartPage, TableHoldsOnlyTheCompressedPage) {
  const pane::AssetTable table = ombrelta::assets::make_asset_table();
  ASSERT_EQ(table.entries().size(), 1u);
  EXPECT_EQ(table.entries()[0].key, "/index.html");
  const std::string page = start_page();
  EXPECT_LT(table.entries()[0].compressed.size(), page.size() / 2);
  EXPECT_TRUE(table.script_hashes("/index.html").empty());
}

TEST(StartPage, IsASelfContainedUtf8Document) {
  const std::string page = start_page();
  ASSERT_FALSE(page.empty());
  EXPECT_TRUE(g_utf8_validate(page.data(), static_cast<gssize>(page.size()), nullptr));
  std::string head = page.substr(0, 15);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(head, "<!doctype html>");
  for (const char* part : {R"(<html lang="en">)", R"(<meta charset="utf-8">)",
                           R"(<meta name="viewport" content="width=device-width, initial-scale=1">)",
                           "<title>Ombrelta</title>", R"(aria-hidden="true")", R"(id="s"></)", ">Ombrelta<"}) {
    EXPECT_TRUE(contains(page, part)) << part;
  }
  // Nothing to fetch before it paints.
  for (const char* part : {"src=", "href=", "url(", "@import", "<link"}) EXPECT_FALSE(contains(page, part)) << part;
}

TEST(StartPage, ColoursFollowTheSystemScheme) {
  const std::string css = squeezed(start_page());
  const std::string dark = block_after(css, "@media(prefers-color-scheme:dark)");
  ASSERT_FALSE(dark.empty());
  const std::string light = css.substr(0, css.find("@media(prefers-color-scheme:dark)"));
  for (const char* colour : {"#FBFAF8;", "#1E5C46;", "#1E5C4699;"}) EXPECT_TRUE(contains(light, colour)) << colour;
  for (const char* colour : {"#0E0E10;", "#5FB99A;", "#5FB99A99;"}) EXPECT_TRUE(contains(dark, colour)) << colour;
  // Colours are set once, as variables: no literal colour anywhere else.
  const std::regex colour("#[0-9A-Fa-f]{3,8}\\b");
  EXPECT_EQ(std::distance(std::sregex_iterator(css.begin(), css.end(), colour), std::sregex_iterator()), 6);
}

TEST(StartPage, ReducedMotionStopsTheSlider) {
  const std::string reduced = block_after(squeezed(start_page()), "@media(prefers-reduced-motion:reduce)");
  for (const char* rule : {"animation:none", "width:100%", "opacity:0.5"}) {
    EXPECT_TRUE(contains(reduced, rule)) << rule;
  }
}

TEST(StartPage, OfflineTextAndFallbackAddress) {
  const std::string page = start_page();
  EXPECT_TRUE(contains(page, "\"Waiting for a connection\u2026\""));
  std::string_view host = ombrelta::deployment::service_origin;
  host.remove_prefix(host.find("://") + 3);
  host = host.substr(0, host.find_first_of(":/"));
  EXPECT_TRUE(contains(page, "\"https://" + std::string(host) + "/app\""));
}

TEST(WindowIcon, RoundedGreenSquareWithAWhiteLetter) {
  const pane::WindowIcon icon = ombrelta::assets::default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.pixels.size(), 32u * 32u * 4u);
  EXPECT_EQ(ombrelta::assets::default_window_icon().pixels.data(), icon.pixels.data()) << "used in place";

  auto pixel = [&](int x, int y) { return icon.pixels.subspan(static_cast<std::size_t>((y * 32 + x) * 4), 4); };
  auto in_corner = [](int x, int y) { return std::min(x, 31 - x) < 8 && std::min(y, 31 - y) < 8; };
  int partly_transparent = 0, white = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const auto p = pixel(x, y);
      if (!in_corner(x, y)) {
        EXPECT_EQ(p[3], 255) << x << "," << y;
      }
      if (p[3] > 0 && p[3] < 255) ++partly_transparent;
      if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) ++white;
    }
  }
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(pixel(x, y)[3], 0);
  EXPECT_GT(partly_transparent, 8) << "smoothed corners";
  EXPECT_GT(white, 20) << "the letter";
  for (auto [x, y] : {std::pair{16, 1}, {1, 16}, {16, 30}}) {
    const auto p = pixel(x, y);
    EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{0x1E, 0x5C, 0x46, 255}));
  }
}

}  // namespace
