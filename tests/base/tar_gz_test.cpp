#include "base/tar_gz.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/gref.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string gzip(std::string_view raw) {
  auto compressor = base::GRef<GConverter>::adopt(G_CONVERTER(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 6)));
  std::string out(raw.size() + 1024, '\0');
  gsize read = 0, written = 0;
  g_converter_convert(compressor.get(), raw.data(), raw.size(), out.data(), out.size(), G_CONVERTER_INPUT_AT_END,
                      &read, &written, nullptr);
  out.resize(written);
  return out;
}

std::string padded(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

// A ustar header; `size_field` replaces the octal size when given (12 bytes), `checksum_offset` spoils the sum.
std::string header(const std::string& name, char type, std::uint64_t size, unsigned mode = 0644,
                   std::string size_field = {}, int checksum_offset = 0) {
  std::string h(512, '\0');
  h.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
  h.replace(100, 8, fmt::format("{:07o}", mode) + '\0');
  h.replace(108, 8, "0000000\0", 8);
  h.replace(116, 8, "0000000\0", 8);
  h.replace(124, 12, size_field.empty() ? fmt::format("{:011o}", size) + '\0' : size_field);
  h.replace(136, 12, "00000000000\0", 12);
  h[156] = type;
  h.replace(257, 8, "ustar\0" "00", 8);
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (const unsigned char c : h) sum += c;
  h.replace(148, 8, fmt::format("{:06o}", sum + checksum_offset) + '\0' + ' ');
  return h;
}

std::string entry(const std::string& name, const std::string& content, char type = '0') {
  return header(name, type, content.size()) + padded(content);
}

std::string pax(const std::vector<std::string>& records) {
  std::string text;
  for (const auto& record : records) {
    // The length counts itself.
    std::size_t length = record.size() + 3;
    while (std::to_string(length).size() + record.size() + 2 != length) ++length;
    text += std::to_string(length) + " " + record + "\n";
  }
  return entry("PaxHeader", text, 'x');
}

const std::string end_marker(1024, '\0');

// Every entry as "path regular mode size", a regular file's content after " = ", and then the error.
std::vector<std::string> listing(std::string_view bytes) {
  base::TarGzReader reader(bytes);
  std::vector<std::string> lines;
  while (auto found = reader.next()) {
    std::string line = fmt::format("{} {} {:o} {}", found->path, found->regular_file ? "file" : "other", found->mode,
                                   found->size);
    if (found->regular_file) {
      std::string content;
      auto read = reader.read_content([&content](std::string_view chunk) -> base::Result<void> {
        content.append(chunk);
        return {};
      });
      line += read ? " = " + content : " ! " + read.error().message;
    }
    lines.push_back(line);
  }
  if (reader.error()) lines.push_back("error: " + *reader.error());
  return lines;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TarGzReader, ReadsWhatTarWritesInEachFormat) {
  test_support::TempDir dir;
  const fs::path content = dir.path() / "content";
  const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e');
  fs::create_directories(content / deep);
  for (const auto& folder : {content / deep.substr(0, 60), content / deep})
    fs::permissions(folder, static_cast<fs::perms>(0755));
  std::ofstream(content / deep / "file", std::ios::binary) << "deep";
  fs::permissions(content / deep / "file", static_cast<fs::perms>(0750));
  std::ofstream(content / "empty", std::ios::binary);
  fs::permissions(content / "empty", static_cast<fs::perms>(0644));
  std::ofstream(content / "\xC3\xA9t\xC3\xA9.AppImage", std::ios::binary) << std::string(70000, 'x');
  fs::permissions(content / "\xC3\xA9t\xC3\xA9.AppImage", static_cast<fs::perms>(0755));
  fs::create_symlink("empty", content / "link");
  fs::create_hard_link(content / "empty", content / "hard");
  const std::vector<std::string> members = {"d", deep.substr(0, 60), deep, deep + "/file", "empty", "hard", "link",
                                            "\xC3\xA9t\xC3\xA9.AppImage"};
  for (const std::string format : {"gnu", "ustar", "pax"}) {
    const fs::path made = dir.path() / (format + ".tar.gz");
    std::vector<std::string> argv = {"tar", "--no-recursion", "--format=" + format, "-C", content.string(), "-czf",
                                     made.string()};
    // The folders' own entries are named with a trailing slash by tar.
    argv.insert(argv.end(), members.begin() + 1, members.end());
    ASSERT_TRUE(test_support::run_tool(argv)) << format;
    const auto lines = listing(read_file(made));
    const std::vector<std::string> expected = {
        std::string(60, 'd') + "/ other 755 0",
        deep + "/ other 755 0",
        deep + "/file file 750 4 = deep",
        "empty file 644 0 = ",
        "hard other 644 0",
        "link other 777 0",
        "\xC3\xA9t\xC3\xA9.AppImage file 755 70000 = " + std::string(70000, 'x'),
    };
    EXPECT_EQ(lines, expected) << format;
  }
}

TEST(TarGzReader, SkipsWhatItCannotReadAndStopsAtWhatItCannotTrust) {
  const std::string file = entry("file.AppImage", "new program");
  const std::string valid = gzip(file + end_marker);
  struct Row {
    std::string name, bytes;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"no end marker", gzip(file), {"file.AppImage file 644 11 = new program"}},
      {"two gzip members", gzip(file) + gzip(entry("second", "2") + end_marker),
       {"file.AppImage file 644 11 = new program", "second file 644 1 = 2"}},
      {"pax path and size", gzip(pax({"path=from/pax.AppImage", "size=3"}) + header("short", '0', 3) +
                                 padded("pax") + end_marker),
       {"from/pax.AppImage file 644 3 = pax"}},
      {"GNU long name", gzip(entry("././@LongLink", std::string(150, 'n') + '\0', 'L') + entry("short", "long") +
                             end_marker),
       {std::string(150, 'n') + " file 644 4 = long"}},
      {"base-256 size", gzip(header("b256", '0', 0, 0644, std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12)) +
                             padded("12345") + end_marker),
       {"b256 file 644 5 = 12345"}},
      {"sparse pax entry", gzip(pax({"GNU.sparse.major=1", "GNU.sparse.minor=0"}) + entry("holes.AppImage", "x") +
                                end_marker),
       {"holes.AppImage other 644 1"}},
      {"old-style folder", gzip(entry("folder.AppImage/", "") + end_marker), {"folder.AppImage/ other 644 0"}},
      {"oversized long name skips its entry",
       gzip(entry("././@LongLink", std::string(2 * 1024 * 1024, 'n'), 'L') + entry("skipped", "1") +
            entry("next", "2") + end_marker),
       {"next file 644 1 = 2"}},
      {"broken pax record skips its entry",
       gzip(entry("PaxHeader", "99 path=x\n", 'x') + entry("skipped", "1") + entry("next", "2") + end_marker),
       {"next file 644 1 = 2"}},
      {"damaged header", gzip(file + header("bad", '0', 1, 0644, {}, 1) + padded("1") + end_marker),
       {"file.AppImage file 644 11 = new program", "error: damaged tar archive: a header does not check out"}},
      {"content cut short", gzip(header("cut.AppImage", '0', 1000) + "only this"),
       {"cut.AppImage file 644 1000 ! truncated tar archive", "error: truncated tar archive"}},
      {"announced far more than there is",
       gzip(header("huge", '0', 0, 0644, std::string("\x80\0\0\0\x40\0\0\0\0\0\0\0", 12)) + padded("x")),
       {"huge file 644 " + std::to_string(1ULL << 62) + " ! truncated tar archive", "error: truncated tar archive"}},
      {"gzip of no archive", gzip(std::string(5000, '\x55')),
       {"error: damaged tar archive: a header does not check out"}},
  };
  for (const auto& row : rows) EXPECT_EQ(listing(row.bytes), row.lines) << row.name;

  // Bytes that do not decompress end the reading with the decompressor's reason.
  for (const std::string& bytes : {std::string("not gzip at all"), valid.substr(0, valid.size() / 2),
                                   std::string("\x1F\x8B\x08") + std::string(5000, '\x55')}) {
    const auto lines = listing(bytes);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("error: the archive cannot be read: ")) << lines.back();
  }
}

}  // namespace
