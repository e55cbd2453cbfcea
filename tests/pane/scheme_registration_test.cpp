#include "pane/plugins/deep_link/register_scheme.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "tests/support/desktop_entry.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using pane::deep_link::register_url_scheme;
using pane::deep_link::SchemeRegistrationInputs;

// Its base name gives the entry file name ombrelta-desktop-handler.desktop, as the cases without
// an AppImage show.
constexpr const char* EXECUTABLE = "/opt/ombrelta/ombrelta-desktop";
constexpr const char* ENTRY_NAME = "ombrelta-desktop-handler.desktop";
// A freshly written entry: Exec quotes the program path and ends in %u for the link, and MimeType
// names the scheme's handler type.
constexpr const char* FIRST_ENTRY =
    "[Desktop Entry]\nType=Application\nName=Ombrelta\nExec=\"/opt/ombrelta/ombrelta-desktop\" %u\n"
    "Terminal=false\nMimeType=x-scheme-handler/ombrelta\nNoDisplay=true\n";
// The same keys after a rewrite: Terminal and NoDisplay move up, and MimeType and Exec go last.
constexpr const char* REWRITTEN_ENTRY =
    "[Desktop Entry]\nType=Application\nName=Ombrelta\nTerminal=false\nNoDisplay=true\n"
    "MimeType=x-scheme-handler/ombrelta\nExec=\"/opt/ombrelta/ombrelta-desktop\" %u\n";

// Reads the whole file as bytes. A missing file reads as an empty string, which is how a removed
// log shows that no program ran.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A temporary home, and stand-ins for the two desktop programs on a PATH that holds nothing else.
// Each stand-in appends "name|arg|arg..." to one log, so order and arguments can be checked.
class SchemeRegistration : public ::testing::Test {
 protected:
  SchemeRegistration() {
    env.set("HOME", home().native());
    env.set("XDG_DATA_HOME", data_home().native());
    env.set("PATH", (temp.path() / "bin").native());
    // GLib's launches announce themselves on the session bus; never autolaunch one for that.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (temp.path() / "no-bus").string());
    fs::create_directories(temp.path() / "bin");
    fs::create_directories(home());
    stand_in("update-desktop-database", 0);
    stand_in("xdg-mime", 0);
  }

  fs::path home() const { return temp.path() / "home"; }
  fs::path data_home() const { return temp.path() / "data"; }
  fs::path applications() const { return data_home() / "applications"; }
  fs::path entry() const { return applications() / ENTRY_NAME; }

  // Writes a script that appends its name and each argument, joined by '|', as one line of the
  // shared log and then exits with status. For example, "xdg-mime default a.desktop t" logs
  // "xdg-mime|default|a.desktop|t".
  void stand_in(const std::string& name, int status) const {
    const auto script = temp.write("bin/" + name, "#!/bin/sh\n{ printf '%s' '" + name + "'; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> '" +
                                                      (temp.path() / "log").string() + "'\nexit " +
                                                      std::to_string(status) + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  void remove_stand_in(const std::string& name) const { fs::remove(temp.path() / "bin" / name); }

  std::string log() const { return read_text(temp.path() / "log"); }
  void clear_log() const { fs::remove(temp.path() / "log"); }
  // The log when both programs ran: first the database update on the applications folder, then
  // xdg-mime making the entry the default for the handler type.
  std::string both_programs(const std::string& entry_name = ENTRY_NAME) const {
    return "update-desktop-database|" + applications().string() + "\nxdg-mime|default|" + entry_name +
           "|x-scheme-handler/ombrelta\n";
  }

  // An executable path, no AppImage, and the product name Ombrelta.
  static SchemeRegistrationInputs inputs() { return {EXECUTABLE, std::nullopt, "Ombrelta"}; }

  test_support::TempDir temp;
  test_support::ScopedEnv env;
};

// With umask 022 at the first write, the new entry is checked to be 0644.
TEST_F(SchemeRegistration, FirstStartWritesTheEntryAndLaterStartsMoveMimeTypeAndExecLast) {
  const mode_t old_mask = umask(022);
  const auto first = register_url_scheme(inputs(), "ombrelta");
  umask(old_mask);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(read_text(entry()), FIRST_ENTRY);
  EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(log(), both_programs());

  // The Exec line as read has lost its quotes, so it never equals the new one: every start rewrites.
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE(start);
    clear_log();
    ASSERT_TRUE(register_url_scheme(inputs(), "ombrelta").has_value());
    EXPECT_EQ(read_text(entry()), REWRITTEN_ENTRY);
    EXPECT_EQ(log(), both_programs());
  }
}

TEST_F(SchemeRegistration, NewEntryFromTheInputs) {
  struct Case {
    const char* name;
    SchemeRegistrationInputs inputs;
    const char* entry_name;
    const char* entry;
  };
  const Case cases[] = {
      {"AppImage on the Exec line, file name from the executable",
       {EXECUTABLE, "/home/u/Apps/Ombrelta x86_64.AppImage", "Ombrelta"}, ENTRY_NAME,
       "[Desktop Entry]\nType=Application\nName=Ombrelta\nExec=\"/home/u/Apps/Ombrelta x86_64.AppImage\" %u\n"
       "Terminal=false\nMimeType=x-scheme-handler/ombrelta\nNoDisplay=true\n"},
      {"invalid UTF-8 in the path replaced", {"/opt/o\xFF/om\xC3rel", std::nullopt, "Ombrelta"},
       "om\uFFFDrel-handler.desktop",
       "[Desktop Entry]\nType=Application\nName=Ombrelta\nExec=\"/opt/o\uFFFD/om\uFFFDrel\" %u\n"
       "Terminal=false\nMimeType=x-scheme-handler/ombrelta\nNoDisplay=true\n"},
      {"no product name: the entry file name", {EXECUTABLE, std::nullopt, std::nullopt}, ENTRY_NAME,
       "[Desktop Entry]\nType=Application\nName=ombrelta-desktop-handler.desktop\n"
       "Exec=\"/opt/ombrelta/ombrelta-desktop\" %u\nTerminal=false\nMimeType=x-scheme-handler/ombrelta\n"
       "NoDisplay=true\n"},
  };
  // Each case removes its entry afterwards, so the next one starts without it. Invalid bytes
  // become U+FFFD in both the Exec path and the entry file name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    const auto result = register_url_scheme(c.inputs, "ombrelta");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(read_text(applications() / c.entry_name), c.entry);
    EXPECT_EQ(log(), both_programs(c.entry_name));
    fs::remove(applications() / c.entry_name);
  }
}

// A rewrite keeps the file's other keys and sections and puts the handler type first in MimeType,
// adding ';' when the key was new. MimeType and Exec go last in the first [Desktop Entry] section
// only. Comments are lost on a rewrite but stay in a file left untouched, and a blank line now
// separates sections.
TEST_F(SchemeRegistration, ExistingEntries) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string exec = "Exec=\"/opt/ombrelta/ombrelta-desktop\" %u\n";
  const Case cases[] = {
      {"type put before an old MIME list",
       "[Desktop Entry]\nName=X\nMimeType=text/html;\nExec=/usr/bin/x\nType=Application\n",
       "[Desktop Entry]\nName=X\nType=Application\nMimeType=x-scheme-handler/ombrelta;text/html;\n" + exec},
      {"no MimeType key", "[Desktop Entry]\nName=X\n",
       "[Desktop Entry]\nName=X\nMimeType=x-scheme-handler/ombrelta;\n" + exec},
      {"only exact pieces count", "[Desktop Entry]\nMimeType=x-scheme-handler/ombrelta2;X-Scheme-Handler/ombrelta\n",
       "[Desktop Entry]\nMimeType=x-scheme-handler/ombrelta;x-scheme-handler/ombrelta2;X-Scheme-Handler/ombrelta\n" +
           exec},
      {"first values kept, repeats dropped, first such section only, others kept",
       "# note\nlead=1\n[Other]\nk=v\n[Desktop Entry]\nMimeType=x-scheme-handler/ombrelta\nExec=a\nName=N\n"
       "MimeType=text/plain;\nExec=b\n[Desktop Entry]\nExec=keep\n",
       "lead=1\n\n[Other]\nk=v\n\n[Desktop Entry]\nName=N\nMimeType=x-scheme-handler/ombrelta\n" + exec +
           "\n[Desktop Entry]\nExec=keep\n"},
      {"same Exec and type listed: untouched",
       "# mine\n[Desktop Entry]\nExec=\\\"/opt/ombrelta/ombrelta-desktop\\\" %u\nMimeType=a/b;x-scheme-handler/ombrelta\n"
       "Name=Y\n",
       "# mine\n[Desktop Entry]\nExec=\\\"/opt/ombrelta/ombrelta-desktop\\\" %u\nMimeType=a/b;x-scheme-handler/ombrelta\n"
       "Name=Y\n"},
      {"same Exec, type missing: written", "[Desktop Entry]\nExec=\\\"/opt/ombrelta/ombrelta-desktop\\\" %u\n",
       "[Desktop Entry]\nMimeType=x-scheme-handler/ombrelta;\n" + exec},
      {"sections of other names only: untouched", "[desktop entry]\nExec=x\n# kept\n[Other]\n",
       "[desktop entry]\nExec=x\n# kept\n[Other]\n"},
      {"not UTF-8: replaced", "[Desktop Entry]\nName=\xFF\n", FIRST_ENTRY},
      {"not parsable: replaced", "[Desktop Entry]\nnot a key line\n", FIRST_ENTRY},
      {"empty file: no section, untouched", "", ""},
  };
  // Each case first writes its starting file at the entry path. Both programs run in every case,
  // even when the file is left untouched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    temp.write(entry().lexically_relative(temp.path()), c.before);
    const auto result = register_url_scheme(inputs(), "ombrelta");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(read_text(entry()), c.after);
    EXPECT_EQ(log(), both_programs());
  }
}

// A relative XDG_DATA_HOME is not used, so the entry goes under HOME/.local/share/applications.
TEST_F(SchemeRegistration, RelativeDataHomeIsIgnored) {
  env.set("XDG_DATA_HOME", "relative/share");
  ASSERT_TRUE(register_url_scheme(inputs(), "ombrelta").has_value());
  const auto apps = home() / ".local/share/applications";
  EXPECT_EQ(read_text(apps / ENTRY_NAME), FIRST_ENTRY);
  EXPECT_EQ(log(), "update-desktop-database|" + apps.string() + "\nxdg-mime|default|" + ENTRY_NAME +
                       "|x-scheme-handler/ombrelta\n");
}

// The entry is written before either program runs. A program missing from PATH makes the call fail
// and stops the steps after it.
TEST_F(SchemeRegistration, Stops) {
  // Without the first program the second is not run, but the entry is already there.
  remove_stand_in("update-desktop-database");
  EXPECT_FALSE(register_url_scheme(inputs(), "ombrelta").has_value());
  EXPECT_EQ(read_text(entry()), FIRST_ENTRY);
  EXPECT_EQ(log(), "");

  stand_in("update-desktop-database", 0);
  remove_stand_in("xdg-mime");
  EXPECT_FALSE(register_url_scheme(inputs(), "ombrelta").has_value());
  EXPECT_EQ(log(), "update-desktop-database|" + applications().string() + "\n");

  // An entry that cannot be written: neither program runs.
  clear_log();
  stand_in("xdg-mime", 0);
  fs::remove(entry());
  // A directory in the entry's place makes the write fail.
  fs::create_directories(entry());
  EXPECT_FALSE(register_url_scheme(inputs(), "ombrelta").has_value());
  EXPECT_EQ(log(), "");

  // No executable path: nothing written, nothing run.
  fs::remove_all(applications());
  // An AppImage path alone is not enough: without an executable nothing is created, not even the
  // applications folder.
  EXPECT_FALSE(register_url_scheme({std::nullopt, "/a.AppImage", "Ombrelta"}, "ombrelta").has_value());
  EXPECT_FALSE(fs::exists(applications()));
  EXPECT_EQ(log(), "");
}

// Written and rewritten, the entry passes the validator and stands for the program at that path with the
// link as its one argument; GLib starts it so.
TEST_F(SchemeRegistration, PathsWithSpecialCharactersStayOneArgumentForTheDesktop) {
  struct Case {
    const char* folder;
    const char* on_the_exec_line;  // inside the quotes: escaped once for the command line, once for the key file
    // GLib looks for the program at the path with the "%%" still in it and refuses such an entry.
    bool glib_launches = true;
  };
  const Case cases[] = {
      {"two words", "two words"},
      {"say \"hi\"", R"(say \\"hi\\")"},
      {"$HOME ${PATH}", R"(\\$HOME \\${PATH})"},
      {"`touch PWNED`", R"(\\`touch PWNED\\`)"},
      {R"(back\slash\)", R"(back\\\\slash\\\\)"},
      {"it's ~;#&|*?()<>[]=\u00e9", "it's ~;#&|*?()<>[]=\u00e9"},
      {"100%u %f %", "100%%u %%f %%", false},
  };
  // The link holds '&', "$(…)", quotes and a space, so any launch that split or expanded it would
  // record different arguments.
  const std::string link = "ombrelta://open?a=1&b=$(id);'x y'";
  const fs::path record = temp.path() / "record";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove(entry());
    // write_argument_recorder puts a program at this path that records the arguments it receives
    // into record.
    const fs::path program = temp.path() / "apps" / c.folder / "Ombrelta.AppImage";
    test_support::write_argument_recorder(program, record);
    const std::vector<std::string> arguments{program.string(), link};
    const std::string exec =
        "Exec=\"" + (temp.path() / "apps").string() + "/" + c.on_the_exec_line + "/Ombrelta.AppImage\" %u\n";
    // Each path is registered twice: the first call writes a new entry, and the second rewrites it
    // with MimeType and Exec last.
    const std::string written[] = {
        "[Desktop Entry]\nType=Application\nName=Ombrelta\n" + exec +
            "Terminal=false\nMimeType=x-scheme-handler/ombrelta\nNoDisplay=true\n",
        "[Desktop Entry]\nType=Application\nName=Ombrelta\nTerminal=false\nNoDisplay=true\n"
        "MimeType=x-scheme-handler/ombrelta\n" + exec,
    };
    for (const auto& expected : written) {
      ASSERT_TRUE(register_url_scheme({EXECUTABLE, program.string(), "Ombrelta"}, "ombrelta").has_value());
      const std::string text = read_text(entry());
      EXPECT_EQ(text, expected);
      // The entry must pass the desktop-entry check, and its Exec line must expand to exactly the
      // program path and the link.
      EXPECT_EQ(test_support::desktop_entry_complaints(entry()), std::nullopt) << text;
      EXPECT_EQ(test_support::exec_arguments(entry(), link), arguments) << text;
      if (!c.glib_launches) continue;
      // record is removed first, so a file left by the previous case cannot satisfy the check.
      fs::remove(record);
      ASSERT_EQ(test_support::launch_desktop_entry(entry(), link), std::nullopt) << text;
      EXPECT_EQ(test_support::recorded_arguments(record, 20s), arguments);
    }
  }
}

// A newline, tab, carriage return, escape or DEL in either path is refused with one message,
// before the applications folder is created or either program runs.
TEST_F(SchemeRegistration, APathWithAControlCharacterIsNotRegistered) {
  const SchemeRegistrationInputs cases[] = {
      {EXECUTABLE, "/opt/Ombrelta.AppImage\nExec=sh -c \"cd;touch PWNED\" %u", "Ombrelta"},
      {"/opt/tab\there/ombrelta-desktop", std::nullopt, "Ombrelta"},
      {EXECUTABLE, "/opt/Ombrelta.AppImage\r", "Ombrelta"},
      {EXECUTABLE, "/opt/\x1b[31m/Ombrelta.AppImage", "Ombrelta"},
      {EXECUTABLE, "/opt/\x7f/Ombrelta.AppImage", "Ombrelta"},
  };
  for (const auto& inputs : cases) {
    // The trace shows the AppImage path if there is one, otherwise the executable.
    SCOPED_TRACE(*inputs.appimage.or_else([&] { return inputs.executable; }));
    const auto result = register_url_scheme(inputs, "ombrelta");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "the program path holds a control character; the URL scheme is not registered");
    EXPECT_FALSE(fs::exists(applications()));
    EXPECT_EQ(log(), "");
  }
  // An entry from an earlier start stays as it was.
  ASSERT_TRUE(register_url_scheme(inputs(), "ombrelta").has_value());
  clear_log();
  // A refused path leaves an earlier entry byte for byte as it was and runs nothing.
  EXPECT_FALSE(register_url_scheme(cases[0], "ombrelta").has_value());
  EXPECT_EQ(read_text(entry()), FIRST_ENTRY);
  EXPECT_EQ(log(), "");
}

// Nonzero exit statuses from the programs still count as success, unlike a missing program in
// Stops.
TEST_F(SchemeRegistration, FailureStatusesAreNoFailure) {
  stand_in("update-desktop-database", 1);
  stand_in("xdg-mime", 3);
  EXPECT_TRUE(register_url_scheme(inputs(), "ombrelta").has_value());
  EXPECT_EQ(log(), both_programs());
}

// scheme_registration_inputs takes the executable, the AppImage path and the product name from the
// app; an empty product name gives no name.
TEST_F(SchemeRegistration, InputsFromTheApplication) {
  auto app = pane::testing::make_detached_app();
  app.core().process.executable = EXECUTABLE;
  app.core().process.appimage = "/x.AppImage";
  app.core().context.config.product_name = "Ombrelta";
  const auto inputs = pane::deep_link::scheme_registration_inputs(app);
  EXPECT_EQ(inputs.executable, EXECUTABLE);
  EXPECT_EQ(inputs.appimage, "/x.AppImage");
  EXPECT_EQ(inputs.product_name, "Ombrelta");
  app.core().context.config.product_name.clear();
  EXPECT_FALSE(pane::deep_link::scheme_registration_inputs(app).product_name.has_value());

  // Registering through the app puts the app's AppImage path on the Exec line.
  ASSERT_TRUE(pane::deep_link::register_url_scheme(app, "ombrelta").has_value());
  EXPECT_NE(read_text(entry()).find("Exec=\"/x.AppImage\" %u\n"), std::string::npos);
}

}  // namespace
