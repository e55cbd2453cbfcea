#pragma once
// The main-thread rule. GTK and WebKit are touched on the process's first thread only, which runs the
// GTK main loop; every other thread hands its work to that loop through post_to_main_thread.
//
// post_to_main_thread always queues, also when called on the main thread itself, and runs the work in
// the order it was posted, across all threads: what one thread posts before another runs first. So the
// order of work never depends on who posts it. Any thread.
//
// assert_main_thread() stands at the top of every entry point that touches the toolkit or a webview;
// called elsewhere it ends the process with a text that names the entry point.
#include <functional>
#include <string_view>

namespace pane {

void post_to_main_thread(std::move_only_function<void()> work);

// True on the process's first thread. Cheap: one thread-local read after the first call.
bool on_main_thread();

// Fatal "{where} must be called on the main thread" when called elsewhere.
void assert_main_thread(std::string_view where = __builtin_FUNCTION());

}  // namespace pane
