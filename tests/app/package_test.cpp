// The packaging and release steps on the built program: what the Debian and RPM packages install, the
// package kind written into each copy, the AppImage route's archive, the update manifest with its
// signatures, and the clear refusals of the marking step.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "pane/plugins/updater/download.hpp"
#include "pane/plugins/updater/manifest.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string marker_prefix = "PANE-PACKAGE-KIND-MARK->";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

struct Run {
  int code = -1;
  std::string out, err;
};

Run run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 300s) {
  test_support::ChildProcess child({argv.front(), {argv.begin() + 1, argv.end()}, {}, {}});
  auto status = child.wait_exit(timeout);
  if (!status) {
    child.kill_group();
    return {-1, "", "did not end: " + argv.front()};
  }
  child.wait_for_end_of_output(timeout);
  return {status->exited ? status->code : -1, child.standard_output(), child.standard_error()};
}

std::string tool(const std::vector<std::string>& argv) {
  auto result = run(argv, 60s);
  EXPECT_EQ(result.code, 0) << argv.front() << ": " << result.err;
  return result.out;
}

// One packaging run for the whole file: it strips and packs a large program three times.
class Packages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test_support::TempDir;
    const auto made = run({SOURCE_DIR "/scripts/package", OMBRELTA_EXECUTABLE, "0.2.1-beta.2",
                           (folder_->path() / "dist").string()});
    packaged_ = made.code == 0;
    if (!packaged_) packaging_error_ = made.err;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(packaged_) << packaging_error_; }

  static fs::path dist() { return folder_->path() / "dist"; }
  static fs::path deb() { return dist() / "ombrelta-desktop_0.2.1~beta.2_amd64.deb"; }
  static fs::path rpm() { return dist() / "ombrelta-desktop-0.2.1~beta.2-1.x86_64.rpm"; }
  static fs::path archive() { return dist() / "Ombrelta-0.2.1-beta.2-x86_64.AppImage.tar.gz"; }
  static fs::path unpack(const std::string& name) {
    const fs::path into = folder_->path() / name;
    fs::create_directories(into);
    return into;
  }

  static inline test_support::TempDir* folder_ = nullptr;
  static inline bool packaged_ = false;
  static inline std::string packaging_error_;
};

// The program inside, with its marker code, and the rest of it the same as in every other package.
void expect_marked_program(const fs::path& program, const std::string& code) {
  const std::string bytes = read_file(program);
  EXPECT_EQ(count(bytes, marker_prefix), 1u) << program;
  EXPECT_EQ(count(bytes, marker_prefix + code + '\0'), 1u) << program;
  EXPECT_EQ(fs::status(program).permissions(), static_cast<fs::perms>(0755)) << program;
}

TEST_F(Packages, TheDebianPackageInstallsTheProgramItsLauncherAndIcon) {
  EXPECT_EQ(tool({"dpkg-deb", "--field", deb().string(), "Package"}), "ombrelta-desktop\n");
  EXPECT_EQ(tool({"dpkg-deb", "--field", deb().string(), "Version"}), "0.2.1~beta.2\n");
  EXPECT_EQ(tool({"dpkg-deb", "--field", deb().string(), "Architecture"}), "amd64\n");
  const std::string depends = tool({"dpkg-deb", "--field", deb().string(), "Depends"});
  for (const char* library : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libsodium23", "libcurl4", "libarchive13"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

  const std::string contents = tool({"dpkg-deb", "--contents", deb().string()});
  for (const char* path : {"./usr/bin/ombrelta-desktop", "./usr/share/applications/ombrelta-desktop.desktop",
                           "./usr/share/icons/hicolor/32x32/apps/ombrelta-desktop.png"})
    EXPECT_NE(contents.find(path), std::string::npos) << path << " in " << contents;
  EXPECT_NE(contents.find("-rwxr-xr-x root/root"), std::string::npos) << contents;

  const fs::path root = unpack("deb");
  tool({"dpkg-deb", "-x", deb().string(), root.string()});
  expect_marked_program(root / "usr/bin/ombrelta-desktop", "DEB");
  const fs::path entry = root / "usr/share/applications/ombrelta-desktop.desktop";
  tool({"desktop-file-validate", entry.string()});
  EXPECT_NE(read_file(entry).find("\nExec=ombrelta-desktop\n"), std::string::npos);
  EXPECT_NE(read_file(entry).find("\nIcon=ombrelta-desktop\n"), std::string::npos);
  const std::string icon = read_file(root / "usr/share/icons/hicolor/32x32/apps/ombrelta-desktop.png");
  ASSERT_GE(icon.size(), 24u);
  EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));  // 32 x 32
}

TEST_F(Packages, TheRpmPackageInstallsTheSameFilesMarkedRpm) {
  EXPECT_EQ(tool({"rpm", "-qp", "--queryformat", "%{NAME} %{VERSION} %{RELEASE} %{ARCH}", rpm().string()}),
            "ombrelta-desktop 0.2.1~beta.2 1 x86_64");
  EXPECT_EQ(tool({"rpm", "-qpl", rpm().string()}),
            "/usr/bin/ombrelta-desktop\n/usr/share/applications/ombrelta-desktop.desktop\n"
            "/usr/share/icons/hicolor/32x32/apps/ombrelta-desktop.png\n");
  EXPECT_NE(tool({"rpm", "-qpR", rpm().string()}).find("libwebkit2gtk-4.1.so.0()(64bit)"), std::string::npos);

  const fs::path root = unpack("rpm");
  tool({"sh", "-c", "cd '" + root.string() + "' && rpm2cpio '" + rpm().string() + "' | cpio -idm --quiet"});
  expect_marked_program(root / "usr/bin/ombrelta-desktop", "RPM");
  const std::string deb_program = [&] {
    const fs::path deb_root = unpack("deb-for-rpm");
    tool({"dpkg-deb", "-x", deb().string(), deb_root.string()});
    return read_file(deb_root / "usr/bin/ombrelta-desktop");
  }();
  std::string rpm_program = read_file(root / "usr/bin/ombrelta-desktop");
  const auto at = rpm_program.find(marker_prefix + "RPM");
  ASSERT_NE(at, std::string::npos);
  rpm_program.replace(at + marker_prefix.size(), 3, "DEB");
  EXPECT_TRUE(rpm_program == deb_program) << "the two packages hold different programs";
}

TEST_F(Packages, TheAppImageArchiveHoldsOneProgramMarkedApp) {
  EXPECT_EQ(tool({"tar", "-tzf", archive().string()}), "Ombrelta-0.2.1-beta.2-x86_64.AppImage\n");
  const fs::path root = unpack("appimage");
  tool({"tar", "-xzf", archive().string(), "-C", root.string()});
  expect_marked_program(root / "Ombrelta-0.2.1-beta.2-x86_64.AppImage", "APP");
}

TEST_F(Packages, TheReleaseSignsEachPackageAndWritesTheManifest) {
  const fs::path keys = unpack("keys");
  tool({"minisign", "-G", "-W", "-p", (keys / "release.pub").string(), "-s", (keys / "release.key").string()});
  const auto made = run({SOURCE_DIR "/scripts/release", "0.2.1-beta.2", (keys / "release.key").string(),
                         "https://storage.example/releases/", dist().string()});
  ASSERT_EQ(made.code, 0) << made.err;

  const json document = json::parse(read_file(dist() / "update.json"));
  EXPECT_EQ(document["version"], "0.2.1-beta.2");
  EXPECT_TRUE(pane::updater::check_rfc3339_date_time(document["pub_date"].get<std::string>()));
  auto manifest = pane::updater::parse_update_manifest(document);
  ASSERT_TRUE(manifest) << manifest.error().message;
  ASSERT_TRUE(manifest->platforms);
  EXPECT_EQ(manifest->platforms->size(), 3u);
  const std::string pubkey = base::base64_encode(read_file(keys / "release.pub"));
  const std::pair<std::string, fs::path> entries[] = {
      {"linux-x86_64-deb", deb()}, {"linux-x86_64-rpm", rpm()}, {"linux-x86_64-appimage", archive()}};
  for (const auto& [key, package] : entries) {
    SCOPED_TRACE(key);
    const auto& entry = manifest->platforms->at(key);
    EXPECT_EQ(entry.url.href(), "https://storage.example/releases/" + package.filename().string());
    EXPECT_EQ(entry.signature, base::base64_encode(read_file(package.string() + ".minisig")));
    auto verdict = pane::updater::verify_update_signature(read_file(package), entry.signature, pubkey);
    EXPECT_TRUE(verdict) << verdict.error().message;
    // Prehashed: the signature line starts with the algorithm "ED".
    const auto text = base::base64_decode(entry.signature);
    ASSERT_TRUE(text);
    const auto second_line = text->substr(text->find('\n') + 1);
    EXPECT_EQ(base::base64_decode(second_line.substr(0, second_line.find('\n')))->substr(0, 2), "ED");
  }
}

TEST_F(Packages, TheReleaseRefusesWhatWouldNotServe) {
  const fs::path keys = unpack("keys-refused");
  tool({"minisign", "-G", "-W", "-p", (keys / "k.pub").string(), "-s", (keys / "k.key").string()});
  const fs::path empty = unpack("empty");
  struct Row {
    std::vector<std::string> argv;
    std::string error;
  };
  const Row rows[] = {
      {{"0.2.1-beta.2", (keys / "k.key").string(), "http://storage.example/releases", dist().string()},
       "is not an https URL"},
      {{"0.2.1-beta.2", (keys / "missing.key").string(), "https://storage.example/r", dist().string()},
       "cannot read the secret key"},
      {{"0.2.1-beta.2", (keys / "k.key").string(), "https://storage.example/r", empty.string()}, "is missing"},
      {{"0.2.1-beta.2", (keys / "k.key").string()}, "usage: scripts/release"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv = {SOURCE_DIR "/scripts/release"};
    argv.insert(argv.end(), row.argv.begin(), row.argv.end());
    const auto made = run(argv);
    EXPECT_NE(made.code, 0) << row.error;
    EXPECT_NE(made.err.find(row.error), std::string::npos) << made.err;
  }
  EXPECT_FALSE(fs::exists(empty / "update.json"));
}

TEST(PackageMarker, WritesTheCodeOnlyWhereThePrefixStandsOnce) {
  test_support::TempDir folder;
  struct Row {
    std::string content;
    std::string code;
    std::string error;  // empty: marked
  };
  const std::string marker = marker_prefix + "DEB" + '\0';
  const Row rows[] = {
      {"head" + marker + "tail", "APP", ""},
      {"head" + marker + "tail", "RPM", ""},
      {"no marker in here", "APP", "is not in this file"},
      {marker + "between" + marker, "APP", "is in this file 2 times"},
      {"head" + marker_prefix + "XYZ" + '\0', "APP", "is not followed by a code"},
      {"head" + marker, "app", "unknown code"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code + " " + row.error);
    const fs::path file = folder.write("program", row.content);
    fs::permissions(file, static_cast<fs::perms>(0755));
    const auto marked = run({SOURCE_DIR "/scripts/mark-package-kind", file.string(), row.code}, 20s);
    if (row.error.empty()) {
      EXPECT_EQ(marked.code, 0) << marked.err;
      EXPECT_EQ(read_file(file), "head" + marker_prefix + row.code + '\0' + "tail");
      EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0755));
    } else {
      EXPECT_NE(marked.code, 0);
      EXPECT_NE(marked.err.find(row.error), std::string::npos) << marked.err;
      EXPECT_EQ(read_file(file), row.content);
    }
  }
}

}  // namespace
