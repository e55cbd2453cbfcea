// The plug-ins' page scripts in a real WebKitWebView, on top of a stand-in for the core page object
// that records every invoke.
#include "pane/scripts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tests/support/webview_harness.hpp"

namespace {

using nlohmann::json;

constexpr const char* base_uri = "https://app.example/";

// Records calls in window.__invoked; answers as window.__answers says (by command), else null.
constexpr const char* fake_core = R"JS(
window.__errors = [];
window.addEventListener("error", (event) => window.__errors.push(String(event.message)));
window.__invoked = [];
window.__answers = { "plugin:notification|is_permission_granted": true, "plugin:notification|request_permission": "granted" };
window.__listeners = {};
window.__PANE__ = {
  core: { invoke: (cmd, args) => {
    window.__invoked.push(args === undefined ? { cmd: cmd } : { cmd: cmd, args: args });
    const answer = window.__answers[cmd];
    return Promise.resolve(answer === undefined ? null : answer);
  } },
  event: { listen: (name, handler) => {
    window.__listeners[name] = handler;
    return Promise.resolve(() => {});
  } },
};
)JS";

// Creates a link, clicks it (or its inner span) with the given modifiers and returns what happened.
constexpr const char* click_helper = R"JS(
window.__click = (attributes, init, inner) => {
  const link = document.createElement("a");
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "cancel") link.addEventListener("click", (event) => event.preventDefault());
    else link.setAttribute(name, value);
  }
  const span = document.createElement("span");
  span.textContent = "link";
  link.appendChild(span);
  document.body.appendChild(link);
  const event = new MouseEvent("click", Object.assign({ bubbles: true, cancelable: true, button: 0 }, init));
  (inner ? span : link).dispatchEvent(event);
  link.remove();
  return { prevented: event.defaultPrevented, calls: (window.__invoked || []).splice(0) };
};
)JS";

// Decodes one bundled script with pane::scripts::text and replaces each occurrence of the two
// tokens with fixed values. OsFactsAreReadOnly relies on this when it expects "12" and "x86_64" in
// window.__PANE__.os.
std::string script_text(std::span<const unsigned char> bytes) {
  std::string text(pane::scripts::text(bytes));
  for (const auto& [token, value] : {std::pair{"@@PANE_OS_VERSION@@", "12"}, {"@@PANE_OS_ARCH@@", "x86_64"}}) {
    // Each search starts again from the beginning of the text. The loop still ends because neither
    // replacement value contains its own token.
    for (std::size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, std::string(token).size(), value);
  }
  return text;
}

// Every test drives a real WebKit view, so it needs a display. Without one, SetUp skips the test
// rather than failing it.
class PageScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::display_available()) GTEST_SKIP() << "no display";
  }

  // Loads an empty page with the plug-in scripts in the framework's order, after `before`.
  std::unique_ptr<test_support::WebviewHarness> load(const std::string& before) {
    auto page = std::make_unique<test_support::WebviewHarness>(base_uri);
    // `before` is added ahead of the click helper and the plug-in scripts. Passing fake_core
    // therefore puts window.__PANE__ in place before those scripts are added.
    if (!before.empty()) page->add_user_script(before);
    page->add_user_script(click_helper);
    for (auto bytes : {pane::scripts::deep_link, pane::scripts::fs, pane::scripts::notification, pane::scripts::opener,
                       pane::scripts::os, pane::scripts::process, pane::scripts::shell, pane::scripts::updater}) {
      page->add_user_script(script_text(bytes));
    }
    // The HTML is loaded with base_uri as its address, so location.href becomes base_uri. The wait
    // below tests for exactly that, and relative links resolve against it.
    webkit_web_view_load_html(page->view(), "<!DOCTYPE html><html><body></body></html>", base_uri);
    // The blank document before it is complete too: wait for this one.
    EXPECT_TRUE(page->wait_for("location.href === '" + std::string(base_uri) + "' && document.readyState === 'complete'"));
    return page;
  }

  // The evaluation's answer is parsed as JSON text. A script that throws yields the string
  // "<threw>", so an EXPECT_EQ shows a readable mismatch instead of stopping on a parse error.
  static json eval(test_support::WebviewHarness& page, const std::string& script) {
    const auto answer = page.evaluate(script);
    return answer ? json::parse(*answer) : json("<threw>");
  }
  // For expressions whose value is a promise.
  static json settle(test_support::WebviewHarness& page, const std::string& expression) {
    // Same as eval, but the harness awaits the expression's promise first. A rejection yields the
    // string "<rejected>".
    const auto answer = page.settle(expression);
    return answer ? json::parse(*answer) : json("<rejected>");
  }
};

// Each case builds a link with window.__click and checks two things: whether the click's default
// action was prevented, and the exact list of invokes recorded during that click. An expected list
// of one entry is what "once" means here. The expected lists send plain new-window clicks and Ctrl
// or Shift clicks to the opener. Alt and Meta new-window clicks go to the shell. Links with other
// schemes, file links and links with no href bring no call.
TEST_F(PageScripts, LinkClicksOpenOnceInTheDesktopHandler) {
  const json opener_call = json::array({{{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "https://x.example/a"}}}}});
  const json shell_call = json::array({{{"cmd", "plugin:shell|open"}, {"args", {{"path", "https://x.example/a"}}}}});
  const json none = json::array();
  // `inner` dispatches from the link's span to check that a click bubbling up from a child is
  // handled. `calls` is compared with what __click drains from window.__invoked.
  struct Case {
    const char* name;
    json attributes;
    json init;
    bool inner;
    bool prevented;
    json calls;
  };
  const Case cases[] = {
      {"new window", {{"href", "https://x.example/a"}, {"target", "_blank"}}, json::object(), false, true, opener_call},
      {"click on a child", {{"href", "https://x.example/a"}, {"target", "_blank"}}, json::object(), true, true,
       opener_call},
      {"Ctrl, same window", {{"href", "https://x.example/a"}}, {{"ctrlKey", true}}, false, true, opener_call},
      {"Shift, same window", {{"href", "https://x.example/a"}}, {{"shiftKey", true}}, false, true, opener_call},
      // The opener leaves Alt and Meta clicks alone; the shell still takes new-window links.
      {"Alt, new window", {{"href", "https://x.example/a"}, {"target", "_blank"}}, {{"altKey", true}}, false, true,
       shell_call},
      {"Meta, new window", {{"href", "https://x.example/a"}, {"target", "_blank"}}, {{"metaKey", true}}, false, true,
       shell_call},
      {"Alt, same window", {{"href", "https://x.example/a"}}, {{"altKey", true}}, false, false, none},
      {"mail", {{"href", "mailto:someone@example.com"}, {"target", "_blank"}}, json::object(), false, true,
       json::array({{{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "mailto:someone@example.com"}}}}})},
      {"telephone with Ctrl", {{"href", "tel:+3212345"}}, {{"ctrlKey", true}}, false, true,
       json::array({{{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "tel:+3212345"}}}}})},
      {"relative link", {{"href", "/help"}, {"target", "_blank"}}, json::object(), false, true,
       json::array({{{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "https://app.example/help"}}}}})},
      {"other scheme", {{"href", "ftp://x.example/a"}, {"target", "_blank"}}, json::object(), false, false, none},
      {"file", {{"href", "file:///etc/passwd"}, {"target", "_blank"}}, json::object(), false, false, none},
      {"no address", {{"target", "_blank"}}, json::object(), false, false, none},
      {"page cancelled first", {{"href", "https://x.example/a"}, {"target", "_blank"}, {"cancel", "1"}},
       json::object(), false, true, none},
  };
  auto page = load(fake_core);
  // This runs before the loop, because otherwise the first case's recorded calls would also hold
  // that startup invoke.
  eval(*page, "window.__invoked.splice(0)");  // the notification script's permission question
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The attributes and init objects are dumped as JSON, which the page reads as object literals.
    // `inner` becomes the literal true or false.
    const json result = eval(*page, "window.__click(" + c.attributes.dump() + ", " + c.init.dump() + ", " +
                                        (c.inner ? "true" : "false") + ")");
    EXPECT_EQ(result["prevented"], c.prevented);
    EXPECT_EQ(result["calls"], c.calls);
  }
  // Any uncaught error thrown by the plug-in scripts during the clicks lands in window.__errors
  // through the error listener that fake_core installs.
  EXPECT_EQ(eval(*page, "window.__errors"), json::array());
}

// No core page object is loaded here, so window.__PANE__ stays undefined. The plug-in scripts must
// then load without errors and leave a new-window click unprevented.
TEST_F(PageScripts, WithoutThePageObjectNothingChanges) {
  auto page = load("window.__errors = []; window.addEventListener('error', (e) => window.__errors.push(e.message));");
  EXPECT_EQ(eval(*page, "[typeof window.__PANE__, window.__errors]"), json::array({"undefined", json::array()}));
  const json result = eval(*page, R"(window.__click({href: "https://x.example/a", target: "_blank"}, {}, false))");
  EXPECT_EQ(result["prevented"], false);
}

// The assignment to os.arch sits in a try block, so the check holds whether the frozen object
// throws or silently ignores the write. The version and arch come from script_text's replacements.
TEST_F(PageScripts, OsFactsAreReadOnly) {
  auto page = load(fake_core);
  const json os = eval(*page, R"(
    (() => { const os = window.__PANE__.os; try { os.arch = "changed"; } catch (e) {}
             return { frozen: Object.isFrozen(os), os: os }; })())");
  EXPECT_EQ(os["frozen"], true);
  EXPECT_EQ(os["os"], json({{"eol", "\n"}, {"os_type", "linux"}, {"platform", "linux"}, {"family", "unix"},
                            {"version", "12"}, {"arch", "x86_64"}, {"exe_extension", ""}}));
}

// Answers of true, false and null to the permission question give an initial permission of
// "granted", "default" and "default". Each case loads a fresh page so the notification script asks
// that question again on load.
TEST_F(PageScripts, NotificationsGoThroughThePlugin) {
  struct Case {
    json granted;
    const char* initial;
  };
  for (const Case& c : {Case{true, "granted"}, Case{false, "default"}, Case{nullptr, "default"}}) {
    SCOPED_TRACE(c.granted.dump());
    auto page = load(std::string(fake_core) + "window.__answers['plugin:notification|is_permission_granted'] = " +
                     c.granted.dump() + ";");
    // The initial permission is only known after the invoke's promise settles, so the test waits
    // for it instead of reading it at once.
    EXPECT_TRUE(page->wait_for("Notification.permission === '" + std::string(c.initial) + "'"));
    EXPECT_EQ(eval(*page, "window.__invoked.splice(0)"),
              json::array({{{"cmd", "plugin:notification|is_permission_granted"}}}));

    // The recorded answer for request_permission is "granted" in fake_core. The call must resolve
    // to it and also update Notification.permission.
    EXPECT_EQ(settle(*page, "Notification.requestPermission().then((p) => [p, Notification.permission])"),
              json::array({"granted", "granted"}));
    // The promise settles only when onshow fires, so a notification that never reports being shown
    // makes this check fail.
    EXPECT_EQ(settle(*page, R"(new Promise((resolve) => {
                 const n = new Notification("Hello", { body: "World", tag: "t" });
                 n.onshow = () => resolve([n.title, n.body, n instanceof EventTarget]); }))"),
              json::array({"Hello", "World", true}));
    // The notify call carries the title together with the body and tag options passed to the
    // constructor.
    EXPECT_EQ(eval(*page, "window.__invoked.splice(0)"),
              json::array({{{"cmd", "plugin:notification|request_permission"}},
                           {{"cmd", "plugin:notification|notify"},
                            {"args", {{"title", "Hello"}, {"body", "World"}, {"tag", "t"}}}}}));
  }
}

// Each case checks how a wrapper maps its arguments: rename sends oldPath and newPath, relaunch
// calls restart, and check sends an empty object. downloadAndInstall passes only rid and drops
// version, while download takes a bare number as rid.
TEST_F(PageScripts, WrappersCallTheirCommands) {
  struct Case {
    const char* call;
    json invoked;
  };
  const Case cases[] = {
      {"deepLink.getCurrent()", {{"cmd", "plugin:deep-link|get_current"}}},
      {"fs.readTextFile('$DOWNLOAD/a.txt')", {{"cmd", "plugin:fs|read_text_file"}, {"args", {{"path", "$DOWNLOAD/a.txt"}}}}},
      {"fs.exists('/d')", {{"cmd", "plugin:fs|exists"}, {"args", {{"path", "/d"}}}}},
      {"fs.rename('/d/a', '/d/b')", {{"cmd", "plugin:fs|rename"}, {"args", {{"oldPath", "/d/a"}, {"newPath", "/d/b"}}}}},
      {"process.exit(3)", {{"cmd", "plugin:process|exit"}, {"args", {{"code", 3}}}}},
      {"process.relaunch()", {{"cmd", "plugin:process|restart"}}},
      {"updater.check()", {{"cmd", "plugin:updater|check"}, {"args", json::object()}}},
      {"updater.downloadAndInstall({rid: 7, version: '1.2.3'})",
       {{"cmd", "plugin:updater|download_and_install"}, {"args", {{"rid", 7}}}}},
      {"updater.download(8)", {{"cmd", "plugin:updater|download"}, {"args", {{"rid", 8}}}}},
      {"updater.install({rid: 9})", {{"cmd", "plugin:updater|install"}, {"args", {{"rid", 9}}}}},
  };
  auto page = load(fake_core);
  // This drains the notification script's startup invoke, so each case below sees only its own
  // call.
  eval(*page, "window.__invoked.splice(0)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The trailing "; 0" makes the evaluated value 0 instead of the wrapper's promise.
    eval(*page, std::string("window.__PANE__.") + c.call + "; 0");
    // Every wrapper call must record exactly one invoke.
    EXPECT_EQ(eval(*page, "window.__invoked.splice(0)"), json::array({c.invoked}));
  }

  // Links that arrive while the program runs reach the handler as the event's payload.
  EXPECT_EQ(settle(*page, R"(new Promise((resolve) => {
              window.__PANE__.deepLink.onOpenUrl((urls) => resolve(urls));
              window.__listeners["deep-link://new-url"]({ event: "deep-link://new-url", payload: ["ombrelta://x"], id: 1 });
            }))"),
            json::array({"ombrelta://x"}));
  // Bytes go as one raw body: the arguments' JSON text, a line feed, the bytes.
  json body = json::array();
  // The length 19 is needed because the text holds a NUL byte. It is 15 characters of JSON, a line
  // feed, and the three bytes 1, 0 and 255. A plain C-string construction would stop at the NUL.
  for (unsigned char c : std::string("{\"path\":\"/d/b\"}\n\x01\x00\xff", 19)) body.push_back(c);
  // The args of the recorded invoke must be a Uint8Array whose bytes are the arguments' JSON text,
  // then a line feed, then the file's bytes.
  EXPECT_EQ(eval(*page, R"((window.__PANE__.fs.writeFile('/d/b', new Uint8Array([1, 0, 255])),
              window.__invoked.splice(0).map((c) => [c.cmd, c.args instanceof Uint8Array, Array.from(c.args)])))"),
            json::array({json::array({"plugin:fs|write_file", true, body})}));
  // Binary answers become bytes.
  EXPECT_EQ(settle(*page, R"((window.__answers["plugin:fs|read_file"] = [7, 8],
              window.__PANE__.fs.readFile("/d/a").then((b) => [b instanceof Uint8Array, Array.from(b)])))"),
            json::array({true, json::array({7, 8})}));
  EXPECT_EQ(settle(*page, R"((window.__answers["plugin:fs|read_file"] = "\u00ff\u0000A",
              window.__PANE__.fs.readFile("/d/a").then((b) => [b instanceof Uint8Array, Array.from(b)])))"),
            json::array({true, json::array({255, 0, 65})}));
}

}  // namespace
