// The image facility: images made from pixels, encoded bytes and files of the file-system scope, read back
// as pixels and size, and every refusal a page can meet.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/gref.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/image.hpp"
#include "pane/core/testing.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/main_loop.hpp"

namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A resource kind other than image, placed in the same table as the images so the image commands
// can be shown refusing a handle by its kind; its resource_kind text is what appears in that
// refusal.
struct Animal {
  static constexpr std::string_view resource_kind = "animal";
};

class ImageFacilityTest : public ::testing::Test {
 protected:
  // The environment points home at a fresh directory before the app is made, and the Downloads
  // folder is created before any file is written into it.
  void SetUp() override {
    env_.set("HOME", home_.path().string());
    env_.set("XDG_CONFIG_HOME", (home_.path() / "config").string());  // no user-dirs.dirs: ~/Downloads
    stdfs::create_directories(downloads());
    app_ = pane::testing::make_detached_app();
    // The fs scope admits the download folder itself and everything below it; other paths stay
    // forbidden, including the home directory that holds it, as the file test shows.
    app_.core().context.access.grant.global_scopes["fs"].allowed_values = {{{"path", "$DOWNLOAD"}},
                                                                          {{"path", "$DOWNLOAD/**"}}};
  }

  stdfs::path downloads() const { return home_.path() / "Downloads"; }

  // "value: <json>" or "error: <text>", once the call is answered (from a worker, through the main loop).
  std::string call(std::string command, pane::InvokeBody body) {
    // Shared because the responder keeps its own copy of the pointer, so it can still write the
    // outcome if it runs after this method has returned.
    auto outcome = std::make_shared<std::optional<std::string>>();
    pane::CommandCall call{.command = command, .body = std::move(body), .app = app_, .window_label = "main",
                           .webview_label = "main"};
    // Either branch turns the result into one line; an answer is read with std::get as JSON, which
    // throws if the answer holds anything else.
    call.responder = pane::Responder([outcome](std::variant<pane::Answer, pane::CommandError> result) {
      if (auto* error = std::get_if<pane::CommandError>(&result))
        *outcome = "error: " + error->message;
      else
        *outcome = "value: " + std::get<json>(std::get<pane::Answer>(result)).dump();
    });
    // handle_command only reports that the plug-in took the command; the answer arrives later
    // through the responder.
    EXPECT_TRUE(app_.core().find_plugin("image")->handle_command(call)) << command;
    // Pumps the main loop, where the answer is delivered, until it has come or the limit of 60
    // runs out.
    test_support::run_main_loop_until([&] { return outcome->has_value(); }, 60);
    // A call that never answered yields "no answer", which no expectation in these tests matches.
    return outcome->value_or("no answer");
  }

  // The handle of a new image, or 0 after a failed expectation.
  pane::ResourceId made(std::string command, pane::InvokeBody body) {
    const auto answer = call(std::move(command), std::move(body));
    EXPECT_TRUE(answer.starts_with("value: ")) << answer;
    // Returning 0 lets the test go on; later calls with that handle then fail their own
    // expectations instead of crashing here.
    if (!answer.starts_with("value: ")) return 0;
    // The first seven characters are the "value: " prefix; the rest is the handle as JSON, so
    // "value: 3" gives 3.
    return json::parse(answer.substr(7)).get<pane::ResourceId>();
  }

  std::string pixels(pane::ResourceId rid) { return call("rgba", json{{"rid", rid}}); }
  std::string size(pane::ResourceId rid) { return call("size", json{{"rid", rid}}); }

  test_support::TempDir home_;
  test_support::ScopedEnv env_;
  pane::ApplicationHandle app_;
};

// A 2x1 image, red then half-transparent blue, encoded in `format`.
Bytes encoded(const char* format) {
  // Two pixels of four bytes each: opaque red, then blue with alpha 128.
  const Bytes rgba = {255, 0, 0, 255, 0, 0, 255, 128};
  // The pixbuf is built through the facility's own RGBA conversion and adopted, so its reference
  // is released when pixbuf goes out of scope.
  auto pixbuf = base::GRef<GdkPixbuf>::adopt(pane::new_pixbuf(*pane::image_from_rgba(rgba, 2, 1)));
  gchar* buffer = nullptr;
  gsize length = 0;
  // No save options are passed; format names a gdk-pixbuf saver such as "png" or "jpeg".
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &length, format, nullptr, nullptr)) << format;
  // The buffer is glib memory, so it is copied into the vector and then freed with g_free.
  Bytes bytes(buffer, buffer + length);
  g_free(buffer);
  return bytes;
}

// Bitwise CRC-32 as PNG chunks carry it: start from all ones, fold each byte in low bit first, and
// invert the result.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xffffffff;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // folded in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// The PNG with its header rewritten to announce width x height (a few bytes, any size).
Bytes png_announcing(std::uint32_t width, std::uint32_t height) {
  // PNG layout: 8 signature bytes, then the header chunk's 4-byte length at 8, its type at 12 and
  // its 13 data bytes at 16, width first and height at 20, both big-endian; its CRC follows at 29.
  Bytes png = encoded("png");
  // Writes value big-endian, most significant byte first: 0x01020304 becomes 01, 02, 03, 04.
  auto put = [&png](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  // The CRC covers the 4 type bytes and 13 data bytes, 17 in all from offset 12; a stale CRC would
  // let the file fail on its checksum rather than on the announced size.
  put(29, crc32(png.data() + 12, 17));  // the header chunk's type and data
  return png;
}

void write_file(const stdfs::path& path, const Bytes& bytes) {
  // Binary mode keeps the bytes exactly as given.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(ImageFacilityTest, ImagesFromPixelsAnswerTheirPixelsAndSize) {
  // Eight bytes fill 1x2 pixels: 1 * 2 * 4.
  const auto rid = made("new", json{{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 1}, {"height", 2}});
  EXPECT_EQ(pixels(rid), "value: [1,2,3,4,5,6,7,8]");
  // Keys come out sorted, height before width, because nlohmann::json objects keep their keys in
  // order.
  EXPECT_EQ(size(rid), R"(value: {"height":2,"width":1})");

  // Each body with the full text it must be refused with: a wrong byte count, a zero side, a
  // product beyond the pixel limit, values outside 0-255, a string for the array, and a missing
  // key.
  const struct {
    json body;
    std::string error;
  } refused[] = {
      {{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
       "error: image new: 3 bytes of RGBA for 1x1 pixels, which take 4"},
      {{{"rgba", json::array()}, {"width", 0}, {"height", 5}}, "error: image new: an image of 0x5 pixels has no pixels"},
      {{{"rgba", {1, 2, 3, 4}}, {"width", 4294967295u}, {"height", 4294967295u}},
       "error: image new: an image of 4294967295x4294967295 pixels is larger than the 67108864 pixels allowed"},
      {{{"rgba", {1, 2, 256, 4}}, {"width", 1}, {"height", 1}},
       "error: invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8"},
      {{{"rgba", {1, -2, 3, 4}}, {"width", 1}, {"height", 1}},
       "error: invalid args `rgba` for command `new`: invalid value: integer `-2`, expected u8"},
      {{{"rgba", "AAAA"}, {"width", 1}, {"height", 1}},
       "error: invalid args `rgba` for command `new`: invalid type: string \"AAAA\", expected a sequence"},
      {{{"rgba", {1, 2, 3, 4}}, {"height", 1}},
       "error: invalid args `width` for command `new`: command new missing required key width"},
  };
  for (const auto& c : refused) EXPECT_EQ(call("new", c.body), c.error) << c.body.dump();
  // Only the first image is in the table, so none of the refusals left a handle behind.
  EXPECT_EQ(app_.core().resources.table("main")->size(), 1u) << "a refused call adds no handle";
}

TEST_F(ImageFacilityTest, EncodedBytesAreDecodedToRgba) {
  // PNG keeps the alpha; JPEG has none and is made opaque (its colours are close, not exact).
  const auto png = made("from_bytes", json{{"bytes", encoded("png")}});
  EXPECT_EQ(pixels(png), "value: [255,0,0,255,0,0,255,128]");
  EXPECT_EQ(size(png), R"(value: {"height":1,"width":2})");
  // pane::RawBytes sends the bytes as the whole body rather than under a key, so both ways into
  // from_bytes are covered.
  const auto jpeg = made("from_bytes", pane::RawBytes(encoded("jpeg")));  // the bytes as the whole body
  const auto jpeg_pixels = json::parse(pixels(jpeg).substr(7)).get<Bytes>();
  ASSERT_EQ(jpeg_pixels.size(), 8u);
  // Indexes 3 and 7 are the two alpha bytes; JPEG has no alpha, so both come back 255 although the
  // source blue had 128.
  EXPECT_EQ(jpeg_pixels[3], 255);
  EXPECT_EQ(jpeg_pixels[7], 255);

  // Half a valid PNG, so the signature and header are there but the data stops short.
  Bytes cut = encoded("png");
  cut.resize(cut.size() / 2);
  const struct {
    pane::InvokeBody body;
    std::string error_start;
  } refused[] = {
      {json{{"bytes", {1, 2, 3, 4, 5, 6, 7, 8}}}, "error: image from_bytes: "},
      {json{{"bytes", json::array()}}, "error: image from_bytes: "},
      {json{{"bytes", cut}}, "error: image from_bytes: "},
      {json{{"bytes", png_announcing(100000, 100000)}},
       "error: image from_bytes: an image of 100000x100000 pixels is larger than the 67108864 pixels allowed"},
      {json{{"data", {1}}},
       "error: invalid args `bytes` for command `from_bytes`: command from_bytes missing required key bytes"},
  };
  for (const auto& c : refused) {
    const auto answer = call("from_bytes", c.body);
    // Only the prefix is compared, since for the first rows the decoder's own wording follows it.
    EXPECT_TRUE(answer.starts_with(c.error_start)) << answer;
  }
  // Two handles: the PNG and the JPEG image; none of the refusals added one.
  EXPECT_EQ(app_.core().resources.table("main")->size(), 2u);
}

TEST_F(ImageFacilityTest, FilesAreReadOnlyWhereTheFileSystemScopeAdmits) {
  const stdfs::path inside = downloads() / "logo.png";
  write_file(inside, encoded("png"));
  const stdfs::path outside = home_.path() / "secret.png";
  write_file(outside, encoded("png"));
  // A link inside Downloads pointing outside it; it is refused below, so the scope check follows
  // where the link leads rather than where it sits.
  stdfs::create_symlink(outside, downloads() / "link.png");
  write_file(downloads() / "notes.txt", {'h', 'i'});

  const auto rid = made("from_path", json{{"path", inside.string()}});
  EXPECT_EQ(size(rid), R"(value: {"height":1,"width":2})");

  const auto missing = downloads() / "missing.png";
  const struct {
    std::string path;
    std::string error;
  } refused[] = {
      {outside.string(), "error: image from_path: forbidden path: " + outside.string()},
      {(downloads() / "link.png").string(), "error: image from_path: forbidden path: " + (downloads() / "link.png").string()},
      {(downloads() / ".." / "secret.png").string(),
       "error: image from_path: forbidden path: " + (downloads() / ".." / "secret.png").string()},
      {missing.string(), "error: image from_path " + missing.string() + ": No such file or directory (os error 2)"},
      {downloads().string(), "error: image from_path " + downloads().string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : refused) EXPECT_EQ(call("from_path", json{{"path", c.path}}), c.error) << c.path;
  // A text file is admitted by the scope and fails in decoding; only the prefix of that failure is
  // fixed.
  EXPECT_TRUE(call("from_path", json{{"path", (downloads() / "notes.txt").string()}})
                  .starts_with("error: image from_path " + (downloads() / "notes.txt").string() + ": "));

  // Without a file-system scope nothing is admitted.
  app_.core().context.access.grant.global_scopes.clear();
  // Clearing global_scopes removes the fs entry too, so the same file admitted above is now
  // refused.
  EXPECT_EQ(call("from_path", json{{"path", inside.string()}}), "error: image from_path: forbidden path: " + inside.string());
}

TEST_F(ImageFacilityTest, UnknownClosedAndOtherKindsOfHandlesAreRefused) {
  const auto rid = made("new", json{{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  // Added directly to the "main" table beside the image, so its id is open but of the wrong kind.
  const auto animal = app_.core().resources.table("main")->add(std::make_shared<Animal>());
  // The image handle is closed, so its id was valid once but is no longer open.
  ASSERT_TRUE(app_.core().resources.table("main")->close(rid));
  for (const auto& command : {"rgba", "size"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, json{{"rid", rid}}),
              fmt::format("error: image {}: resource id {} is not open", command, rid));
    EXPECT_EQ(call(command, json{{"rid", animal}}),
              fmt::format("error: image {}: resource id {} is of kind `animal`, expected `image`", command, animal));
    // A string id is refused at argument parsing, before any table lookup, naming the type it
    // expected.
    EXPECT_EQ(call(command, json{{"rid", "1"}}),
              fmt::format("error: invalid args `rid` for command `{}`: invalid type: string \"1\", expected u64", command));
  }
}

}  // namespace
