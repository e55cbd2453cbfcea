/*
 * Registers the updater plug-in and its four page commands, which share found updates through
 * handles. check asks build_updater for a checker, runs the check and stores a found update as a
 * PendingUpdate under a new handle. download, download_and_install and install look that handle up
 * and claim it, so one command at a time works on an update. A plain download keeps the verified
 * package for a later install, which takes it out, and answers from background callbacks are
 * posted to the main thread.
 */
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "pane/core/config.hpp"
#include "pane/core/main_thread.hpp"
#include "pane/core/runtime.hpp"
#include "pane/plugins/plugins.hpp"
#include "pane/plugins/updater/package_kind.hpp"
#include "pane/plugins/updater/settings.hpp"
#include "pane/plugins/updater/update.hpp"
#include "pane/plugins/updater/updater.hpp"

namespace pane::plugins {

namespace {

using updater::AvailableUpdate;

constexpr std::string_view state_type_name = "pane::updater::UpdaterState";
constexpr std::string_view progress_event = "updater://download-progress";

std::string failure(std::string_view command, std::string_view cause) {
  return fmt::format("updater {}: {}", command, cause);
}

// An update that the page's check found, kept under a handle until the page is done with it.
struct PendingUpdate {
  static constexpr std::string_view resource_kind = "update";
  explicit PendingUpdate(AvailableUpdate found) : update(std::move(found)) {}

  const AvailableUpdate update;
  std::mutex mutex;
  bool busy = false;                            // a download or installation is under way
  std::shared_ptr<base::ByteBuffer> verified;  // the downloaded package, once its signature checked out

  // Returns true only for the caller that turned busy from false to true; a second claim while a
  // command runs gets false.
  bool claim() {
    std::lock_guard lock(mutex);
    return !std::exchange(busy, true);
  }
  // Ends a claim; a non-null package replaces any earlier verified one, and an empty one leaves it
  // in place.
  void release(std::shared_ptr<base::ByteBuffer> package = {}) {
    std::lock_guard lock(mutex);
    if (package) verified = std::move(package);
    busy = false;
  }
  // Hands the package out once: the field is left null, so a second install finds nothing until
  // another download.
  std::shared_ptr<base::ByteBuffer> take_verified() {
    std::lock_guard lock(mutex);
    return std::exchange(verified, nullptr);
  }
};

// Reports a download's progress to the page as events, at most ten a second and once at the end.
class ProgressReporter {
 public:
  ProgressReporter(ApplicationHandle app, ResourceId rid) : app_(std::move(app)), rid_(rid) {}
  void chunk(std::size_t length, std::optional<std::uint64_t> total) {
    received_ += length;
    total_ = total;
    const auto now = std::chrono::steady_clock::now();
    // Chunks within 100 ms of the last emitted one only add to the counts; with chunks at 0, 40
    // and 120 ms after an emit, only the one at 120 ms emits.
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    emit(false);
  }
  void finished() { emit(true); }

 private:
  void emit(bool finished) {
    nlohmann::json payload = {{"rid", rid_},
                              {"received", received_},
                              {"total", total_ ? nlohmann::json(*total_) : nlohmann::json()},
                              {"finished", finished}};
    (void)app_.emit_event(progress_event, payload);
  }
  ApplicationHandle app_;
  ResourceId rid_;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
  std::chrono::steady_clock::time_point last_{};
};

void answer_on_main(Responder responder, CommandResult result) {
  post_to_main_thread([responder = std::move(responder), result = std::move(result)]() mutable {
    responder.answer(std::move(result));
  });
}

CommandResult refused(std::string_view command, std::string_view cause) {
  return std::unexpected(CommandError{failure(command, cause)});
}

class UpdaterPlugin final : public Plugin {
 public:
  UpdaterPlugin() {
    add_command("check", [](CommandCall& call) { check(call); });
    add_command("download", [](CommandCall& call) { download(call, "download", false); });
    add_command("download_and_install", [](CommandCall& call) { download(call, "download_and_install", true); });
    add_command("install", [](CommandCall& call) { install(call); });
  }
  std::string_view name() const override { return "updater"; }
  // Reads its settings at start, so that a bad member stops start-up.
  base::Result<void> initialize(PluginContext&, const nlohmann::json& settings) override {
    // A failed read returns its error unchanged and leaves settings_ empty, which build_updater
    // treats as fatal.
    auto read = updater::read_updater_settings(settings);
    if (!read) return std::unexpected(read.error());
    settings_ = std::move(*read);
    return {};
  }

  const std::optional<updater::UpdaterSettings>& settings() const { return settings_; }

 private:
  static void check(CommandCall& call) {
    auto checker = updater::build_updater(call.app);
    // Failures to build a checker, such as having no endpoints, are answered at once rather than
    // through the main thread.
    if (!checker) return call.responder.answer(refused("check", checker.error().message));
    updater::check_for_update(
        *checker, [responder = call.responder, resources = call.resources(),
                   current = checker->current_version.to_string()](updater::CheckOutcome outcome) mutable {
          if (!outcome) return answer_on_main(std::move(responder), refused("check", outcome.error().message));
          // An empty outcome is answered as JSON null and creates no handle.
          if (!*outcome) return answer_on_main(std::move(responder), Answer{nlohmann::json()});
          const AvailableUpdate& found = **outcome;
          nlohmann::json answer = {{"currentVersion", current},
                                   {"version", found.version.to_string()},
                                   {"date", found.pub_date ? nlohmann::json(*found.pub_date) : nlohmann::json()},
                                   {"body", found.notes ? nlohmann::json(*found.notes) : nlohmann::json()}};
          // The answer's fields are read from found before this line moves the update into the new
          // handle.
          answer["rid"] = resources->add(std::make_shared<PendingUpdate>(std::move(**outcome)));
          answer_on_main(std::move(responder), Answer{std::move(answer)});
        });
  }

  // Reads the rid argument, looks up its PendingUpdate and claims it; rid is written as soon as
  // the argument reads, so the caller has it for progress events. The error of a missing argument
  // is passed on as it is, while lookup and busy errors carry the command's prefix.
  static base::Result<std::shared_ptr<PendingUpdate>> claim(const CommandCall& call, std::string_view command,
                                                            ResourceId& rid) {
    auto id = read_required_arg<std::uint64_t>(call, "rid");
    if (!id) return base::error(id.error().message);
    rid = *id;
    auto pending = call.resources()->get<PendingUpdate>(rid);
    if (!pending) return base::error(failure(command, pending.error().message));
    if (!(*pending)->claim()) return base::error(failure(command, "the update is busy with another command"));
    return *pending;
  }

  // Shared by download and download_and_install; both progress callbacks share one reporter, so
  // their counts and timing stay in one object.
  static void download(CommandCall& call, std::string_view command, bool install) {
    ResourceId rid = 0;
    auto pending = claim(call, command, rid);
    if (!pending) return call.responder.reject(pending.error().message);
    auto progress = std::make_shared<ProgressReporter>(call.app, rid);
    auto on_chunk = [progress](std::size_t length, std::optional<std::uint64_t> total) {
      progress->chunk(length, total);
    };
    auto on_finished = [progress] { progress->finished(); };
    // The command name is copied into a string owned by the completion callback, which runs after
    // this call returns.
    auto name = std::string(command);
    if (install) {
      updater::download_and_install_update(
          call.app, (*pending)->update, on_chunk, on_finished,
          [pending = *pending, responder = call.responder, name](base::Result<void> installed) {
            pending->release();
            answer_on_main(responder, installed ? CommandResult(Answer{nlohmann::json()})
                                                : refused(name, installed.error().message));
          });
      return;
    }
    updater::download_and_verify_update(
        call.app, (*pending)->update, on_chunk, on_finished,
        [pending = *pending, responder = call.responder, name](updater::VerifiedOutcome package) {
          if (!package) {
            pending->release();
            return answer_on_main(responder, refused(name, package.error().message));
          }
          pending->release(std::move(*package));
          answer_on_main(responder, Answer{nlohmann::json()});
        });
  }

  static void install(CommandCall& call) {
    ResourceId rid = 0;
    auto pending = claim(call, "install", rid);
    if (!pending) return call.responder.reject(pending.error().message);
    // Taking the package empties the PendingUpdate, so after a failed installation a new download
    // is needed before another install.
    auto package = (*pending)->take_verified();
    if (!package) {
      (*pending)->release();
      return call.responder.answer(refused("install", "the update has not been downloaded"));
    }
    // The closure given to answer_blocking holds the PendingUpdate and the package until it
    // returns, and it ends the claim whatever the result.
    call.answer_blocking([pending = *pending, package = std::move(package)]() -> CommandResult {
      auto installed = updater::install_update(pending->update, package->view());
      pending->release();
      if (!installed) return refused("install", installed.error().message);
      return Answer{nlohmann::json()};
    });
  }

  std::optional<updater::UpdaterSettings> settings_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace pane::plugins

namespace pane::updater {

// Gathers what a check needs: the stored settings, the package's version, the package kind's name
// when the marker names one, and the path to replace.
base::Result<UpdateChecker> build_updater(const ApplicationHandle& app) {
  auto* plugin = dynamic_cast<const plugins::UpdaterPlugin*>(app.find_plugin("updater"));
  if (!plugin || !plugin->settings())
    base::fatal(fmt::format("state() called before manage() for {}", plugins::state_type_name));
  UpdateChecker checker;
  checker.settings = *plugin->settings();
  if (checker.settings.endpoints.empty()) return base::error("Updater does not have any endpoints set.");
  checker.current_version = app.package().version;
  if (const auto kind = package_kind()) checker.kind_name = std::string(package_kind_name(*kind));
  // The running program's path is wanted even when an AppImage path is known.
  const auto environment = app.environment();
  std::filesystem::path executable;
  if (environment.executable) {
    executable = *environment.executable;
  } else {
    std::error_code error;
    executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the environment gives no executable, a failed /proc/self/exe read fails the build even
    // if an AppImage path is set.
    if (error) return base::error(base::os_error_text(error.value()));
  }
  checker.executable = environment.appimage ? std::filesystem::path(*environment.appimage) : executable;
  return checker;
}

}  // namespace pane::updater
