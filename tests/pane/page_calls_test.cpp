// Calls from the framework's page script in a real webview: whatever names and arguments came before, a
// call reaches the shell under its own name with its own arguments.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/framework_pages.hpp"

namespace {

using json = nlohmann::json;

class PageCalls : public test_support::FrameworkPages {
 protected:
  void SetUp() override {
    FrameworkPages::SetUp();
    if (IsSkipped()) return;
    auto builder = pane::new_app_builder();
    pane::set_command_dispatcher(builder, [](pane::CommandCall& call) {
      call.responder.resolve(std::get<json>(call.body));
      return true;
    });
    open(std::move(builder), granting({"echo"}), {"main"});
  }
};

TEST_F(PageCalls, EachCallReachesTheShellWithItsOwnNameAndArguments) {
  // More names than the page script keeps the text of, names that need escaping, a long one and names
  // seen before, each without arguments and with them; a refusal names the command the shell read.
  EXPECT_EQ(settle("main", R"js(
const names = [];
for (let i = 0; i < 300; i++) names.push('cmd_' + i);
names.push('quote"back\\slash\nline', '__proto__', 'x'.repeat(300), 'cmd_0', 'cmd_299');
const wrong = [];
for (const name of names) {
  for (const args of [undefined, {n: 1}]) {
    const text = await window.__PANE__.core.invoke(name, args).catch((e) => e);
    if (text !== 'Command ' + name + ' not allowed by ACL') wrong.push([name, text]);
  }
}
const echoed = [];
for (const args of [undefined, {n: 1}, 'text', [1, 2], null])
  echoed.push(await window.__PANE__.core.invoke('echo', args));
return {wrong, echoed};
)js"),
            (json{{"wrong", json::array()}, {"echoed", {json::object(), {{"n", 1}}, "text", {1, 2}, nullptr}}}));
}

}  // namespace
