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

// In a marked program this prefix is followed by a three-letter code and a NUL, as the rows at 445
// and the check at 303 show.
const std::string marker_prefix = "PANE-PACKAGE-KIND-MARK->";

std::string read_file(const fs::path& path) {
  // Binary mode keeps NULs and every other byte of a program intact; a missing file reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  // The search restarts one byte after each hit, so overlapping hits count; for example,
  // count("aaa", "aa") gives 2.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

struct Outcome {
  // A value of -1 means the process was stopped after its timeout or did not exit normally.
  int code = -1;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 300s) {
  // argv[0] is the program, and the remaining elements become its arguments.
  test_support::ChildProcess child({argv.front(), {argv.begin() + 1, argv.end()}, {}, {}});
  auto status = child.wait_exit(timeout);
  if (!status) {
    // On a timeout the whole process group is killed, so no packaging child keeps running after
    // the test.
    child.kill_group();
    return {-1, "", "did not end: " + argv.front()};
  }
  // Waiting for output to end before reading means output written just before exit is not lost.
  child.wait_for_end_of_output(timeout);
  // A process ended by a signal has exited set to false and is reported as -1.
  return {status->exited ? status->code : -1, child.standard_output(), child.standard_error()};
}

std::string tool(const std::vector<std::string>& argv) {
  auto result = run(argv, 60s);
  // A failure is recorded, but the output is still returned, so the caller's own expectations run
  // on whatever came back.
  EXPECT_EQ(result.code, 0) << argv.front() << ": " << result.err;
  return result.out;
}

// The real program, packaged once: a packaging run strips and packs a large program three times.
class Packages : public ::testing::Test {
 protected:
  void SetUp() override {
    // SOURCE_DIR must be a string literal, since it is joined with "/scripts/package" at compile
    // time. The arguments are the built program, the version and the output folder.
    const auto made = run({SOURCE_DIR "/scripts/package", OMBRELTA_EXECUTABLE, "0.2.1-beta.2", dist().string()});
    ASSERT_EQ(made.code, 0) << made.err;
  }
  fs::path dist() const { return folder_.path() / "dist"; }
  // The version's "-beta" becomes "~beta" in the Debian and RPM file names, which dpkg and rpm
  // both order before 0.2.1 itself. The AppImage name keeps the hyphen.
  fs::path deb() const { return dist() / "ombrelta-desktop_0.2.1~beta.2_amd64.deb"; }
  fs::path rpm() const { return dist() / "ombrelta-desktop-0.2.1~beta.2-1.x86_64.rpm"; }
  fs::path archive() const { return dist() / "Ombrelta-0.2.1-beta.2-x86_64.AppImage.tar.gz"; }
  // Only creates a fresh folder named after the package kind; the caller unpacks into it.
  fs::path unpack(const std::string& name) const {
    const fs::path into = folder_.path() / name;
    fs::create_directories(into);
    return into;
  }

  test_support::TempDir folder_;
};

// The program inside, with its marker code.
void expect_marked_program(const fs::path& program, const std::string& code) {
  const std::string bytes = read_file(program);
  // The prefix must appear exactly once, so the marking step found a single place to write the
  // code and left no second copy behind.
  EXPECT_EQ(count(bytes, marker_prefix), 1u) << program;
  EXPECT_EQ(count(bytes, marker_prefix + code + '\0'), 1u) << program;
  EXPECT_EQ(fs::status(program).permissions(), static_cast<fs::perms>(0755)) << program;
}

TEST_F(Packages, InstallTheProgramMarkedWithTheirKindWithItsLauncherAndIcon) {
  {
    SCOPED_TRACE("deb");
    EXPECT_EQ(tool({"dpkg-deb", "--field", deb().string(), "Package"}), "ombrelta-desktop\n");
    EXPECT_EQ(tool({"dpkg-deb", "--field", deb().string(), "Version"}), "0.2.1~beta.2\n");
    EXPECT_EQ(tool({"dpkg-deb", "--field", deb().string(), "Architecture"}), "amd64\n");
    const std::string depends = tool({"dpkg-deb", "--field", deb().string(), "Depends"});
    for (const char* library : {"libgtk-3-0", "libwebkit2gtk-4.1-0"})
      EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    const std::string contents = tool({"dpkg-deb", "--contents", deb().string()});
    for (const char* path : {"./usr/bin/ombrelta-desktop", "./usr/share/applications/ombrelta-desktop.desktop",
                             "./usr/share/icons/hicolor/32x32/apps/ombrelta-desktop.png"})
      EXPECT_NE(contents.find(path), std::string::npos) << path << " in " << contents;
    // At least one installed entry must be an executable owned by root.
    EXPECT_NE(contents.find("-rwxr-xr-x root/root"), std::string::npos) << contents;

    const fs::path root = unpack("deb");
    tool({"dpkg-deb", "-x", deb().string(), root.string()});
    expect_marked_program(root / "usr/bin/ombrelta-desktop", "DEB");
    const fs::path entry = root / "usr/share/applications/ombrelta-desktop.desktop";
    tool({"desktop-file-validate", entry.string()});
    // The match needs newlines on both sides, so Exec and Icon must be whole lines with exactly
    // these values.
    EXPECT_NE(read_file(entry).find("\nExec=ombrelta-desktop\n"), std::string::npos);
    EXPECT_NE(read_file(entry).find("\nIcon=ombrelta-desktop\n"), std::string::npos);
    const std::string icon = read_file(root / "usr/share/icons/hicolor/32x32/apps/ombrelta-desktop.png");
    // At least 24 bytes are needed for both of the slices that follow.
    ASSERT_GE(icon.size(), 24u);
    // These are the eight bytes of the PNG signature.
    EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Bytes 16–23 hold the IHDR width and height as 4-byte big-endian numbers; 0x20 is 32.
    EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));  // 32 x 32
  }
  // This is the same file checked at 324, read again so it can be compared with the RPM copy after
  // that scope has ended.
  std::string deb_program = read_file(folder_.path() / "deb/usr/bin/ombrelta-desktop");
  {
    SCOPED_TRACE("rpm");
    EXPECT_EQ(tool({"rpm", "-qp", "--queryformat", "%{NAME} %{VERSION} %{RELEASE} %{ARCH}", rpm().string()}),
              "ombrelta-desktop 0.2.1~beta.2 1 x86_64");
    EXPECT_EQ(tool({"rpm", "-qpl", rpm().string()}),
              "/usr/bin/ombrelta-desktop\n/usr/share/applications/ombrelta-desktop.desktop\n"
              "/usr/share/icons/hicolor/32x32/apps/ombrelta-desktop.png\n");
    // The RPM's dependency list must name the WebKit shared library by its 64-bit soname.
    EXPECT_NE(tool({"rpm", "-qpR", rpm().string()}).find("libwebkit2gtk-4.1.so.0()(64bit)"), std::string::npos);
    const fs::path root = unpack("rpm");
    tool({"sh", "-c", "cd '" + root.string() + "' && rpm2cpio '" + rpm().string() + "' | cpio -idm --quiet"});
    expect_marked_program(root / "usr/bin/ombrelta-desktop", "RPM");
    // The same program as in the Debian package, but for the code.
    std::string rpm_program = read_file(root / "usr/bin/ombrelta-desktop");
    const auto at = rpm_program.find(marker_prefix + "RPM");
    ASSERT_NE(at, std::string::npos);
    // Overwrites the three code bytes right after the prefix, turning the RPM copy's code into
    // DEB.
    rpm_program.replace(at + marker_prefix.size(), 3, "DEB");
    // EXPECT_TRUE is used so that a failure does not print two whole programs.
    EXPECT_TRUE(rpm_program == deb_program) << "the two packages hold different programs";
  }
  {
    SCOPED_TRACE("AppImage archive");
    // The archive must hold exactly one entry, the AppImage file itself.
    EXPECT_EQ(tool({"tar", "-tzf", archive().string()}), "Ombrelta-0.2.1-beta.2-x86_64.AppImage\n");
    const fs::path root = unpack("appimage");
    tool({"tar", "-xzf", archive().string(), "-C", root.string()});
    expect_marked_program(root / "Ombrelta-0.2.1-beta.2-x86_64.AppImage", "APP");
  }
}

// The release step on packages of the names the packaging step gives (their content is not its business).
class Release : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dist_);
    for (const auto& [name, content] : packages_) folder_.write(fs::path("dist") / name, content);
    // minisign -W creates a key pair without a password, so the release script can sign without
    // prompting for one.
    tool({"minisign", "-G", "-W", "-p", (folder_.path() / "release.pub").string(), "-s", key().string()});
  }
  fs::path key() const { return folder_.path() / "release.key"; }
  // The release script takes the version, the secret key, the base URL and the package folder.
  Outcome release(const std::string& base_url, const fs::path& packages) const {
    return run({SOURCE_DIR "/scripts/release", "0.2.1-beta.2", key().string(), base_url, packages.string()});
  }

  test_support::TempDir folder_;
  fs::path dist_ = folder_.path() / "dist";
  // Listed in the same order as the platform keys at 395: deb, rpm, AppImage.
  const std::pair<std::string, std::string> packages_[3] = {
      {"ombrelta-desktop_0.2.1~beta.2_amd64.deb", "!<arch>\ndebian-binary  a package"},
      {"ombrelta-desktop-0.2.1~beta.2-1.x86_64.rpm", "\xED\xAB\xEE\xDB an rpm package"},
      {"Ombrelta-0.2.1-beta.2-x86_64.AppImage.tar.gz", "\x1F\x8B\x08 an archive"}};
};

TEST_F(Release, SignsEachPackagePrehashedAndWritesTheManifest) {
  // The base URL ends in a slash, and the expected addresses at 400 have no doubled slash.
  const auto made = release("https://storage.example/releases/", dist_);
  ASSERT_EQ(made.code, 0) << made.err;

  const json document = json::parse(read_file(dist_ / "update.json"));
  EXPECT_EQ(document["version"], "0.2.1-beta.2");
  EXPECT_TRUE(pane::updater::check_rfc3339_date_time(document["pub_date"].get<std::string>()));
  auto manifest = pane::updater::parse_update_manifest(document);
  ASSERT_TRUE(manifest) << manifest.error().message;
  ASSERT_TRUE(manifest->platforms);
  EXPECT_EQ(manifest->platforms->size(), 3u);
  // The public key is compared in the manifest's form: the whole .pub file text in base64.
  const std::string pubkey = base::base64_encode(read_file(folder_.path() / "release.pub"));
  const std::string keys[] = {"linux-x86_64-deb", "linux-x86_64-rpm", "linux-x86_64-appimage"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(keys[i]);
    const fs::path package = dist_ / packages_[i].first;
    const auto& entry = manifest->platforms->at(keys[i]);
    EXPECT_EQ(entry.url.href(), "https://storage.example/releases/" + packages_[i].first);
    // The manifest's signature is the whole .minisig file in base64, not just its signature line.
    EXPECT_EQ(entry.signature, base::base64_encode(read_file(package.string() + ".minisig")));
    auto verdict = pane::updater::verify_update_signature(read_file(package), entry.signature, pubkey);
    EXPECT_TRUE(verdict) << verdict.error().message;
    // Prehashed: the signature line starts with the algorithm "ED".
    const auto text = base::base64_decode(entry.signature);
    ASSERT_TRUE(text);
    // The first line of a .minisig file is a comment, so the base64 signature comes from the
    // second line. Its first two decoded bytes name the algorithm.
    const auto second_line = text->substr(text->find('\n') + 1);
    EXPECT_EQ(base::base64_decode(second_line.substr(0, second_line.find('\n')))->substr(0, 2), "ED");
  }
}

TEST_F(Release, RefusesWhatWouldNotServe) {
  // This folder holds no packages, which is what makes the script report "is missing".
  const fs::path empty = folder_.path() / "empty";
  fs::create_directories(empty);
  struct Row {
    std::vector<std::string> argv;
    std::string error;
  };
  // The rows are an http base URL, a key path that does not exist, a folder with no packages, and
  // too few arguments.
  const Row rows[] = {
      {{"0.2.1-beta.2", key().string(), "http://storage.example/releases", dist_.string()}, "is not an https URL"},
      {{"0.2.1-beta.2", (folder_.path() / "missing.key").string(), "https://storage.example/r", dist_.string()},
       "cannot read the secret key"},
      {{"0.2.1-beta.2", key().string(), "https://storage.example/r", empty.string()}, "is missing"},
      {{"0.2.1-beta.2", key().string()}, "usage: scripts/release"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv = {SOURCE_DIR "/scripts/release"};
    argv.insert(argv.end(), row.argv.begin(), row.argv.end());
    const auto made = run(argv);
    EXPECT_NE(made.code, 0) << row.error;
    // Each refusal must exit with a non-zero code and print its reason on standard error.
    EXPECT_NE(made.err.find(row.error), std::string::npos) << made.err;
  }
  EXPECT_FALSE(fs::exists(empty / "update.json"));
  // After all four refusals, no manifest exists in either folder.
  EXPECT_FALSE(fs::exists(dist_ / "update.json"));
}

TEST(PackageMarker, WritesTheCodeOnlyWhereThePrefixStandsOnce) {
  test_support::TempDir folder;
  struct Row {
    std::string content;
    std::string code;
    std::string error;  // empty: marked
  };
  // The code is followed by a NUL, so the marking step must replace exactly three bytes and keep
  // the terminator.
  const std::string marker = marker_prefix + "DEB" + '\0';
  // The first two rows succeed. The others cover a missing prefix, a prefix present twice, an
  // unknown code after the prefix, and a requested code in lower case.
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
    // Each row overwrites the same file with fresh content, so no row sees an earlier row's
    // result.
    const fs::path file = folder.write("program", row.content);
    // The mode is set to 0755 here so that a success can be checked at 461 for keeping it.
    fs::permissions(file, static_cast<fs::perms>(0755));
    const auto marked = run({SOURCE_DIR "/scripts/mark-package-kind", file.string(), row.code}, 20s);
    if (row.error.empty()) {
      EXPECT_EQ(marked.code, 0) << marked.err;
      EXPECT_EQ(read_file(file), "head" + marker_prefix + row.code + '\0' + "tail");
      EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0755));
    } else {
      EXPECT_NE(marked.code, 0);
      EXPECT_NE(marked.err.find(row.error), std::string::npos) << marked.err;
      // On any refusal the file must be left byte for byte as it was.
      EXPECT_EQ(read_file(file), row.content);
    }
  }
}

}  // namespace
