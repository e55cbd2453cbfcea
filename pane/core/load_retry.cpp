/*
 * Keeps a window's first remote load retrying through network failures, showing a retry page
 * instead of the error page. The webview's load-failed, load-changed and decide-policy signals and
 * the network monitor's network-changed signal are forwarded by Signals into member methods, and a
 * GLib timer drives each attempt. The stage runs from watching to pausing and trying, back to
 * pausing after each failed attempt, and ends in done when a remote document commits or a load
 * fails for a reason other than the network. RetrySchedule gives a doubling pause and keeps starts
 * spaced after network changes.
 */
#include "pane/core/load_retry.hpp"

#include <algorithm>

#include <gio/gio.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "pane/core/main_thread.hpp"

namespace pane {

namespace {

using Clock = RetrySchedule::Clock;

// The webview's own request time-out.
constexpr int WEBVIEW_TIMEOUT_CODE = -1001;

bool is_remote(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://"); }

}  // namespace

Clock::duration RetrySchedule::after_failure() {
  // Capped at 16 so the shift stays small. The pauses are 1, 2, 4, 8 and 16 s, then 32 s capped to
  // 30 s from the sixth failure on.
  failures_ = std::min(failures_ + 1, 16);
  const auto pause = first_pause * (std::int64_t{1} << (failures_ - 1));
  return std::min<Clock::duration>(pause, longest_pause);
}

Clock::duration RetrySchedule::after_network_change(Clock::time_point now) {
  failures_ = 0;
  // Before any attempt has started, there is nothing to space from.
  if (!last_start_) return Clock::duration::zero();
  // With the last start at 0 s and a change at 0.3 s, the wait is 0.7 s; with the change at 2 s,
  // it is 0.
  return std::max<Clock::duration>(Clock::duration::zero(), *last_start_ + closest_starts - now);
}

bool is_network_failure(const GError* error) {
  if (!error) return false;
  if (error->domain == G_RESOLVER_ERROR) return true;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CONNECTION_CLOSED:  // reset by the peer
      case G_IO_ERROR_PARTIAL_INPUT:      // closed before any answer
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_HOST_NOT_FOUND:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return true;
      default:
        return false;
    }
  }
  // Among WebKit's network errors, only its own time-out counts.
  return error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBVIEW_TIMEOUT_CODE;
}

struct LoadRetry::Signals {
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    return static_cast<LoadRetry*>(self)->failed(uri ? uri : "", error);
  }
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<LoadRetry*>(self)->committed(uri ? uri : "");
  }
  // Only looks: the address as the page asked for it, before any redirect, is the one to try again.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* self = static_cast<LoadRetry*>(data);
    // Returning FALSE leaves the decision to the default handling; after done, nothing is
    // recorded.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || self->stage_ == Stage::done) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Redirects do not overwrite the target, and local addresses such as the retry page are never
    // taken as it.
    if (uri && is_remote(uri) && !webkit_navigation_action_is_redirect(action)) self->target_ = uri;
    return FALSE;
  }
  static void network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
    // The monitor speaks in the context it was first made in; only the main loop's is ours to act on.
    if (available && on_main_thread()) static_cast<LoadRetry*>(self)->network_changed();
  }
  static gboolean timer(gpointer data) {
    auto* self = static_cast<LoadRetry*>(data);
    // Cleared first, since returning G_SOURCE_REMOVE ends the source; otherwise a later pause_for
    // or finish would remove an id that no longer exists.
    self->timer_ = 0;
    self->attempt();
    return G_SOURCE_REMOVE;
  }
};

LoadRetry::LoadRetry(WebKitWebView* view, std::string own_origin, std::string retry_page)
    : view_(base::GRef<WebKitWebView>::retain(view)),
      own_origin_(std::move(own_origin)),
      retry_page_(std::move(retry_page)) {
  assert_main_thread("LoadRetry::LoadRetry");
  monitor_ = base::GRef<GNetworkMonitor>::retain(g_network_monitor_get_default());
  g_signal_connect(view_.get(), "load-failed", G_CALLBACK(Signals::load_failed), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(Signals::load_changed), this);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(Signals::decide_policy), this);
  g_signal_connect(monitor_.get(), "network-changed", G_CALLBACK(Signals::network_changed), this);
}

LoadRetry::~LoadRetry() {
  // Removes a pending timer so that it cannot fire with a destroyed object.
  if (timer_) g_source_remove(timer_);
  // The monitor may already have been disconnected by finish; disconnecting again finds no
  // handler.
  g_signal_handlers_disconnect_by_data(monitor_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
}

bool LoadRetry::is_own(std::string_view uri) const {
  if (!uri.starts_with(own_origin_)) return false;
  uri.remove_prefix(own_origin_.size());
  return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

bool LoadRetry::failed(const std::string& uri, const GError* error) {
  // After done, or for a local address, the webview shows its own error.
  if (stage_ == Stage::done || !is_remote(uri)) return false;
  if (!is_network_failure(error)) {
    // Another load took the place of this one; that says nothing about the address.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
      // A cancelled attempt counts as a failure and schedules the next pause; while watching or
      // pausing, nothing changes.
      if (stage_ == Stage::trying) pause_for(schedule_.after_failure());
      return false;
    }
    // Any other failure ends retrying for good.
    finish();
    return false;
  }
  // The address seen in decide_policy is preferred; the failing address is used only when none was
  // recorded.
  if (target_.empty()) target_ = uri;
  // Shown once; later failures leave it in place, so it does not flash or start its animation over.
  if (committed_ != retry_page_) replace_document(retry_page_);
  if (stage_ == Stage::trying)
    pause_for(network_changed_while_trying_ ? schedule_.after_network_change(Clock::now()) : schedule_.after_failure());
  else if (stage_ == Stage::watching)
    pause_for(schedule_.after_failure());
  // Pausing: a load that was not ours failed; the pause in force stays.
  return true;
}

void LoadRetry::committed(const std::string& uri) {
  // Recorded for every commit, the retry page included: replace_document and the check in failed
  // read it.
  committed_ = uri;
  // A commit of the retry page or another local page leaves retrying on.
  if (stage_ != Stage::done && is_remote(uri)) finish();
}

void LoadRetry::network_changed() {
  // While pausing, the pending timer is replaced by a shorter one; while trying, the change is
  // noted for when the attempt fails; while watching or done, it is ignored.
  if (stage_ == Stage::pausing) pause_for(schedule_.after_network_change(Clock::now()));
  else if (stage_ == Stage::trying) network_changed_while_trying_ = true;
}

void LoadRetry::pause_for(Clock::duration delay) {
  stage_ = Stage::pausing;
  network_changed_while_trying_ = false;
  if (timer_) g_source_remove(timer_);
  // Rounded up so the timer never fires before the delay; a zero delay fires on the next main-loop
  // iteration.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  timer_ = g_timeout_add(static_cast<guint>(ms), Signals::timer, this);
}

void LoadRetry::attempt() {
  // A timer that fires after the stage has moved on does nothing.
  if (stage_ != Stage::pausing) return;
  stage_ = Stage::trying;
  schedule_.started(Clock::now());
  replace_document(target_);
}

void LoadRetry::finish() {
  stage_ = Stage::done;
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  // The view's signals stay connected; their handlers return early once the stage is done.
  g_signal_handlers_disconnect_by_data(monitor_.get(), this);
}

void LoadRetry::replace_document(const std::string& uri) {
  const bool scripts = webkit_settings_get_enable_javascript(webkit_web_view_get_settings(view_.get()));
  // Without scripts, or from a document that is not an own page, a plain load adds a history
  // entry.
  if (!is_own(committed_) || !scripts) {
    webkit_web_view_load_uri(view_.get(), uri.c_str());
    return;
  }
  // Our own page is replaced rather than left behind: going back must never land on it.
  const std::string script =
      "location.replace(" + nlohmann::json(uri).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  // Fire and forget: no callback, and the result is not read.
  webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace pane
