/*
 * Turns pixels into Image values and back: raw RGBA is checked against its dimensions, encoded
 * bytes go through a streaming gdk-pixbuf decoder that refuses oversized images from the header
 * alone, and new_pixbuf copies an Image into a fresh pixbuf. The image facility offers these to
 * pages as commands that store each new Image in the calling document's resource table and answer
 * its handle; later commands look the image up by `rid`. Decoding of bytes and files goes through
 * answer_blocking, and a file is opened only after the fs scope admits its path.
 */
#include "pane/core/image.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "base/gref.hpp"
#include "base/unique_fd.hpp"
#include "pane/core/acl.hpp"
#include "pane/core/config.hpp"
#include "pane/plugins/fs/scope.hpp"

namespace pane {

base::Result<Image> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return base::error(fmt::format("an image of {}x{} pixels has no pixels", width, height));
  // Multiplied in 64 bits before the byte count is formed: 70000x70000 would wrap 32-bit
  // arithmetic, but here it is compared as 4.9 billion pixels.
  if (std::uint64_t{width} * height > max_image_pixels)
    return base::error(fmt::format("an image of {}x{} pixels is larger than the {} pixels allowed", width, height,
                                   max_image_pixels));
  const std::uint64_t needed = std::uint64_t{width} * height * 4;
  // 2x3 pixels must come as exactly 24 bytes; shorter or longer input is refused, never padded or
  // cut.
  if (rgba.size() != needed)
    return base::error(fmt::format("{} bytes of RGBA for {}x{} pixels, which take {}", rgba.size(), width, height, needed));
  return Image{width, height, std::move(rgba)};
}

// Held behind a unique_ptr so its address stays fixed for the size-prepared callback, which
// receives it as user data.
struct ImageDecoder::Loader {
  base::GRef<GdkPixbufLoader> loader = base::GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  bool closed = false;
  std::optional<std::string> too_large;  // the refusal, once the header told a size above the limit

  // A few bytes may announce any size: the pixels are refused before they are allocated.
  static void on_size_prepared(GdkPixbufLoader* loader, int width, int height, Loader* self) {
    if (std::uint64_t(width) * std::uint64_t(height) <= max_image_pixels) return;
    self->too_large = fmt::format("an image of {}x{} pixels is larger than the {} pixels allowed", width, height,
                                  max_image_pixels);
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // the loaders take 0x0 as "stop, allocate nothing"
  }
};

ImageDecoder::ImageDecoder() : loader_(std::make_unique<Loader>()) {
  // Connected before any write, so the pixel limit applies to the first header the loader parses.
  g_signal_connect(loader_->loader.get(), "size-prepared", G_CALLBACK(Loader::on_size_prepared), loader_.get());
}

ImageDecoder::~ImageDecoder() {
  // A loader must be closed before it goes; the error of an unfinished image is of no interest here.
  if (!loader_->closed) gdk_pixbuf_loader_close(loader_->loader.get(), nullptr);
}

base::Result<void> ImageDecoder::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  base::GErrorPtr error;
  const bool written = gdk_pixbuf_loader_write(loader_->loader.get(), bytes.data(), bytes.size(), error.out());
  // The size refusal is checked first and takes precedence over any generic failure reported by
  // the same write.
  if (loader_->too_large) return base::error(*loader_->too_large);
  if (!written) return base::error(base::error_message(error, "the image cannot be read"));
  return {};
}

base::Result<Image> ImageDecoder::finish() {
  base::GErrorPtr error;
  // Marked closed before the call, so the destructor does not close the loader a second time,
  // whether or not this close succeeds.
  loader_->closed = true;
  const bool closed = gdk_pixbuf_loader_close(loader_->loader.get(), error.out());
  if (loader_->too_large) return base::error(*loader_->too_large);
  if (!closed) return base::error(base::error_message(error, "the image cannot be read"));
  GdkPixbuf* read = gdk_pixbuf_loader_get_pixbuf(loader_->loader.get());
  if (!read) return base::error("the image cannot be read");
  // Every format comes out as 8-bit RGBA: pixbufs without alpha get an opaque one.
  auto pixbuf = gdk_pixbuf_get_has_alpha(read) ? base::GRef<GdkPixbuf>::retain(read)
                                               : base::GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(read, FALSE, 0, 0, 0));
  if (!pixbuf || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4 || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8)
    return base::error("the image has a pixel format that cannot be read");
  Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf.get()));
  // Rows are copied one at a time because the pixbuf's rowstride may pad each row beyond width*4,
  // while the Image holds rows packed: width 3 gives 12 bytes a row, and the stride can be larger.
  const std::size_t row = std::size_t{image.width} * 4;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  image.rgba.resize(row * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) std::memcpy(image.rgba.data() + y * row, pixels + y * stride, row);
  return image;
}

base::Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
  ImageDecoder decoder;
  if (auto written = decoder.write(bytes); !written) return std::unexpected(written.error());
  return decoder.finish();
}

// Returns a new pixbuf that the caller owns, or null if gdk cannot allocate it; the packed rows
// are spread out to the pixbuf's stride.
GdkPixbuf* new_pixbuf(const Image& image) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                     static_cast<int>(image.height));
  if (!pixbuf) return nullptr;
  const std::size_t row = std::size_t{image.width} * 4;
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (std::uint32_t y = 0; y < image.height; ++y) std::memcpy(pixels + y * stride, image.rgba.data() + y * row, row);
  return pixbuf;
}

namespace {

namespace stdfs = std::filesystem;

// Opens the path the scope admitted, and nothing that a link put in its place since: the admitted path
// has every link resolved, so a link met on the way now was swapped in (ELOOP). The error number otherwise.
std::expected<base::UniqueFd, int> open_admitted(const stdfs::path& path) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  // Kernels without openat2 fall back to O_NOFOLLOW, which refuses a link only in the last path
  // component.
  if (fd < 0 && errno == ENOSYS) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  return base::UniqueFd(static_cast<int>(fd));
}

base::Result<Image> read_image_file(const base::UniqueFd& fd) {
  struct stat info{};
  if (fstat(fd.get(), &info) != 0) return base::error(base::os_error_text(errno));
  // A directory gets the EISDIR text; any other non-regular file, such as a FIFO or a device, is
  // refused before anything is read.
  if (S_ISDIR(info.st_mode)) return base::error(base::os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return base::error("not a regular file");
  ImageDecoder decoder;
  // Feeds the streaming decoder 64 KiB at a time, so the file is never held whole; EINTR retries
  // the read, and end of file finishes the decode.
  std::vector<std::uint8_t> buffer(64 * 1024);
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::error(base::os_error_text(errno));
    if (got == 0) break;
    if (auto written = decoder.write({buffer.data(), static_cast<std::size_t>(got)}); !written)
      return std::unexpected(written.error());
  }
  return decoder.finish();
}

std::string failed(std::string_view command, std::string_view cause) { return fmt::format("image {}: {}", command, cause); }

// Reads `rid` and looks it up as an Image in the calling document's table; a lookup failure
// carries the table's message, prefixed with the command.
std::expected<std::shared_ptr<Image>, CommandError> image_of(const CommandCall& call) {
  auto rid = read_required_arg<std::uint64_t>(call, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto image = call.resources()->get<Image>(*rid);
  if (!image) return std::unexpected(CommandError{failed(call.command, image.error().message)});
  return *image;
}

// Answers the handle of a new image, or the error with the command's name.
CommandResult add_image(const std::shared_ptr<ResourceTable>& table, std::string_view command, base::Result<Image> image) {
  if (!image) return std::unexpected(CommandError{failed(command, image.error().message)});
  return nlohmann::json(table->add(std::make_shared<Image>(std::move(*image))));
}

class ImageFacility final : public Plugin {
 public:
  ImageFacility() {
    add_command("new", [](CommandCall& call) {
      auto rgba = read_required_arg<std::vector<std::uint8_t>>(call, "rgba");
      if (!rgba) return call.responder.reject(std::move(rgba.error().message));
      auto width = read_required_arg<std::uint32_t>(call, "width");
      if (!width) return call.responder.reject(std::move(width.error().message));
      auto height = read_required_arg<std::uint32_t>(call, "height");
      if (!height) return call.responder.reject(std::move(height.error().message));
      call.responder.answer(add_image(call.resources(), call.command, image_from_rgba(std::move(*rgba), *width, *height)));
    });

    // The bytes as an array of numbers in `bytes`, or as the whole body of the call.
    add_command("from_bytes", [](CommandCall& call) {
      std::vector<std::uint8_t> bytes;
      // A raw body is taken as the encoded image itself; otherwise `bytes` must be an array of
      // byte numbers.
      if (auto* raw = std::get_if<RawBytes>(&call.body)) {
        bytes = std::move(*raw);
      } else {
        auto given = read_required_arg<std::vector<std::uint8_t>>(call, "bytes");
        if (!given) return call.responder.reject(std::move(given.error().message));
        bytes = std::move(*given);
      }
      // The table and bytes are captured by value, so the blocking task does not reach back into
      // the call object.
      call.answer_blocking([table = call.resources(), bytes = std::move(bytes)]() -> CommandResult {
        return add_image(table, "from_bytes", decode_image(bytes));
      });
    });

    // Only what the file-system scope admits: the same folders the page's file commands may read.
    add_command("from_path", [](CommandCall& call) {
      auto path = read_required_arg<std::string>(call, "path");
      if (!path) return call.responder.reject(std::move(path.error().message));
      // The scope lists are copied into the task along with the identifier (empty lists when no fs
      // scope is registered), and the scope is built inside the task.
      const ScopeLists* lists = call.app.global_scope("fs");
      call.answer_blocking([table = call.resources(), path = std::move(*path), lists = lists ? *lists : ScopeLists{},
                            identifier = call.app.config().identifier]() -> CommandResult {
        auto scope = plugins::fs::PathScope::from_lists(lists, identifier);
        std::optional<stdfs::path> admitted;
        if (scope) admitted = scope->admit(path);
        // Starts as ELOOP, so a path the scope refuses, or a scope that cannot be built, gets the
        // same forbidden-path answer as a swapped-in link; any other errno reports the OS text.
        std::expected<base::UniqueFd, int> fd = std::unexpected(ELOOP);
        if (admitted) fd = open_admitted(*admitted);
        if (!fd && fd.error() == ELOOP) return std::unexpected(CommandError{failed("from_path", "forbidden path: " + path)});
        if (!fd) return std::unexpected(CommandError{fmt::format("image from_path {}: {}", path, base::os_error_text(fd.error()))});
        auto image = read_image_file(*fd);
        if (!image) return std::unexpected(CommandError{fmt::format("image from_path {}: {}", path, image.error().message)});
        return add_image(table, "from_path", std::move(image));
      });
    });

    add_command("rgba", [](CommandCall& call) {
      auto image = image_of(call);
      if (!image) return call.responder.reject(std::move(image.error().message));
      // Answers the whole pixel buffer as a JSON array of numbers, four per pixel.
      call.responder.resolve((*image)->rgba);
    });

    add_command("size", [](CommandCall& call) {
      auto image = image_of(call);
      if (!image) return call.responder.reject(std::move(image.error().message));
      call.responder.resolve({{"width", (*image)->width}, {"height", (*image)->height}});
    });
  }
  std::string_view name() const override { return "image"; }
};

}  // namespace

std::unique_ptr<Plugin> make_image_facility() { return std::make_unique<ImageFacility>(); }

}  // namespace pane
