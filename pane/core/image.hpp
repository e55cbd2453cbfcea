#pragma once
// Images as pages hold them: RGBA pixels behind a handle of the page's document ("plugin:image|..."),
// made from raw pixels, from encoded bytes (PNG, JPEG, GIF, BMP, ... as gdk-pixbuf reads them) or from
// a file the file-system scope admits. Menu icons and About logos take them. Plain data: any thread.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "pane/core/plugin.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace pane {

// 8-bit RGBA, rows top to bottom without padding, alpha not premultiplied.
struct Image {
  static constexpr std::string_view resource_kind = "image";
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The most pixels an image may have (8192 x 8192: 256 MiB of RGBA); encoded images that announce more are
// refused before their pixels are allocated.
inline constexpr std::uint64_t max_image_pixels = std::uint64_t{8192} * 8192;

// Checks that the pixels fill width x height exactly, and that neither is 0.
base::Result<Image> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// Encoded bytes fed piece by piece, so a file need not be held whole. Any thread; one thread at a time.
class ImageDecoder {
 public:
  ImageDecoder();
  ~ImageDecoder();
  ImageDecoder(const ImageDecoder&) = delete;
  ImageDecoder& operator=(const ImageDecoder&) = delete;

  base::Result<void> write(std::span<const std::uint8_t> bytes);
  base::Result<Image> finish();

 private:
  struct Loader;
  std::unique_ptr<Loader> loader_;
};

base::Result<Image> decode_image(std::span<const std::uint8_t> bytes);

// A new pixbuf with a copy of the pixels. Any thread.
GdkPixbuf* new_pixbuf(const Image& image);

// The facility, for make_facilities.
std::unique_ptr<Plugin> make_image_facility();

}  // namespace pane
