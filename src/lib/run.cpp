#include "src/lib/run.hpp"

#include <pthread.h>

#include <cstring>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "assets/embedded.hpp"
#include "config/context.hpp"
#include "pane/core/builder.hpp"
#include "pane/plugins/plugins.hpp"
#include "pane/plugins/updater/check.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/dispatch.hpp"
#include "src/lib/setup.hpp"

namespace ombrelta {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

struct ContextJob {
  pane::AssetTable assets;
  std::promise<pane::GeneratedContext> context;
};

// The context is built on a thread of its own with a large stack, while the toolkit starts.
std::future<pane::GeneratedContext> start_context_on_large_stack(pane::AssetTable assets) {
  auto job = std::make_unique<ContextJob>(ContextJob{std::move(assets), {}});
  std::future<pane::GeneratedContext> context = job->context.get_future();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  ContextJob* owned = job.release();  // the thread's from here on
  int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        std::unique_ptr<ContextJob> job(static_cast<ContextJob*>(data));
        try {
          job->context.set_value(config::build_generated_context(std::move(job->assets)));
        } catch (...) {
          job->context.set_exception(std::current_exception());
        }
        return nullptr;
      },
      owned);
  pthread_attr_destroy(&attributes);
  if (started != 0) base::fatal("unable to create thread with 8MiB stack: " + base::os_error_text(started));
  return context;
}

}  // namespace

void run() {
  // The environment is written before any other thread starts, since nothing makes setenv safe against
  // readers; the update check, the installers and the relaunched program all see the same values.
  pane::updater::set_certificate_location_defaults();
  pane::AppBuilder builder = pane::new_app_builder();
  pane::register_plugin(builder, pane::plugins::make_shell_plugin());
  pane::register_plugin(builder, pane::plugins::make_opener_plugin());
  pane::register_plugin(builder, pane::plugins::make_fs_plugin());
  pane::register_plugin(builder, pane::plugins::make_os_plugin());
  pane::register_plugin(builder, pane::plugins::make_process_plugin());
  pane::register_plugin(builder, pane::plugins::make_updater_plugin());
  pane::register_plugin(builder, pane::plugins::make_notification_plugin());
  pane::register_plugin(builder, pane::plugins::make_deep_link_plugin());
  pane::manage_state(builder, std::make_shared<BackupState>());
  pane::set_setup_hook(builder, setup_app);
  pane::set_command_dispatcher(builder, dispatch_command);

  base::Error error =
      pane::build_and_run_app(std::move(builder), start_context_on_large_stack(assets::make_asset_table()));
  base::fatal(fmt::format("error while running ombrelta application: {}", error.message));
}

}  // namespace ombrelta
