// A windowless application for the tests of the way out of build_and_run_app. PANE_PROBE_MODE picks
// what setup does; every start and step appends a line to the file PANE_PROBE_MARKER:
//   start <TAB> executable <TAB> pid [<TAB> argument]...   at every start
//   init <name>                                          when a plug-in initialises
//   setup                                                when the setup procedure runs
//   exit <name>                                          when a plug-in gets the exit event
//   command returned                                     when a page command that ends the process did not
//   handle released                                      when the page's handle goes in the clean-up
// Modes: "restart" (the first start requests a restart from a worker thread, later ones exit with 0),
// "exit7" (exit code 7), "failing-plugin" (the second of three plug-ins fails; the error goes to
// standard error and the probe exits with 3), "page-exit" (once the main loop runs, the process
// plug-in's exit command with code 5), "page-restart" (its restart command at the first start; later
// starts exit with 0).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "pane/core/builder.hpp"
#include "pane/core/main_thread.hpp"
#include "pane/plugins/plugins.hpp"

namespace {

std::string mode() {
  const char* value = std::getenv("PANE_PROBE_MODE");
  return value ? value : "";
}

void mark(const std::string& line) {
  const char* file = std::getenv("PANE_PROBE_MARKER");
  if (!file) return;
  std::ofstream(file, std::ios::app) << line << '\n';
}

bool started_before() {
  const char* file = std::getenv("PANE_PROBE_MARKER");
  if (!file) return false;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("start\t")) return true;
  return false;
}

bool first_start = true;

// A page-owned handle: the clean-up before exit releases every one.
struct MarkedHandle {
  static constexpr std::string_view resource_kind = "marked handle";
  ~MarkedHandle() { mark("handle released"); }
};

base::Result<void> setup(pane::App& app) {
  mark("setup");
  const pane::ApplicationHandle& handle = app.handle();
  if (mode() == "restart") {
    // As the update task does it: from another thread, after setup has returned.
    if (first_start)
      std::thread([handle] { handle.request_restart(); }).detach();
    else
      handle.exit(0);
  } else if (mode() == "exit7") {
    handle.exit(7);
  } else if (mode() == "page-exit" || mode() == "page-restart") {
    if (mode() == "page-restart" && !first_start) {
      handle.exit(0);
      return {};
    }
    // As a page's call arrives: on the main loop, later.
    pane::post_to_main_thread([handle] {
      const bool exit = mode() == "page-exit";
      pane::CommandCall call{.command = exit ? "exit" : "restart",
                             .body = exit ? nlohmann::json{{"code", 5}} : nlohmann::json::object(),
                             .app = handle,
                             .webview_label = "main"};
      call.resources()->add(std::make_shared<MarkedHandle>());
      handle.find_plugin("process")->handle_command(call);
      mark("command returned");
      handle.exit(9);
    });
  }
  return {};
}

class MarkingPlugin final : public pane::Plugin {
 public:
  MarkingPlugin(std::string name, bool fails) : name_(std::move(name)), fails_(fails) {}
  std::string_view name() const override { return name_; }
  base::Result<void> initialize(pane::PluginContext&, const nlohmann::json&) override {
    mark("init " + name_);
    if (fails_) return base::error("bad settings");
    return {};
  }
  void on_exit(const pane::ApplicationHandle&) override { mark("exit " + name_); }

 private:
  std::string name_;
  bool fails_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string line = "start\t" + std::filesystem::canonical("/proc/self/exe").string() + "\t" + std::to_string(getpid());
  for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
  first_start = !started_before();
  mark(line);

  auto builder = pane::new_app_builder();
  if (mode() == "failing-plugin") {
    pane::register_plugin(builder, std::make_unique<MarkingPlugin>("before", false));
    pane::register_plugin(builder, std::make_unique<MarkingPlugin>("flaky", true));
    pane::register_plugin(builder, std::make_unique<MarkingPlugin>("after", false));
  }
  if (mode().starts_with("page-")) {
    pane::register_plugin(builder, pane::plugins::make_process_plugin());
    pane::register_plugin(builder, std::make_unique<MarkingPlugin>("marker", false));
  }
  pane::set_setup_hook(builder, setup);
  pane::GeneratedContext context;
  context.config.identifier = "com.ombrelta.probe";
  base::Error error = pane::build_and_run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 3;
}
