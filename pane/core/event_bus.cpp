/*
 * Keeps two registries under one mutex: native listeners as shared callables in a vector, with ids
 * from a counter that starts at 1, and page listeners as handler ids nested by webview label and
 * then by event name. Readers get copies taken under the lock (callables, webview labels), so a
 * caller uses them after the lock is released. Event names are checked separately, by an
 * ASCII-only test.
 */
#include "pane/core/event_bus.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace pane {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // ASCII only: the process locale (which the toolkit sets) must not widen what a name may hold.
  for (char c : name) {
    if (!(base::is_ascii_alphanumeric(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

base::Result<void> check_event_name(std::string_view name) {
  if (!is_valid_event_name(name))
    return base::error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  return {};
}

// Each call takes the next counter value, so ids are handed out in increasing order, and appending
// keeps registration order for native_listeners.
EventId EventBus::add_native(std::string name, EventListener listener) {
  std::lock_guard lock(mutex_);
  EventId id = next_id_++;
  native_.push_back({id, std::move(name), std::make_shared<EventListener>(std::move(listener))});
  return id;
}

void EventBus::remove_native(EventId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(native_, [id](const NativeListener& l) { return l.id == id; });
}

// Copies each matching callable out while locked and returns the copies, so the listeners run
// without the bus's lock held and may add or remove listeners themselves.
std::vector<EventListener> EventBus::native_listeners(std::string_view name) const {
  std::vector<EventListener> result;
  std::lock_guard lock(mutex_);
  for (const auto& l : native_)
    if (l.name == name) result.push_back(*l.listener);
  return result;
}

void EventBus::add_page(const std::string& webview, const std::string& name, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  page_[webview][name].insert(handler);
}

void EventBus::remove_page(const std::string& webview, const std::string& name, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  auto view = page_.find(webview);
  if (view == page_.end()) return;
  auto entry = view->second.find(name);
  if (entry == view->second.end()) return;
  entry->second.erase(handler);
  // An event name left with no handlers is dropped so page_targets stops naming this webview for
  // it; the webview's own entry stays, possibly empty, until clear_page.
  if (entry->second.empty()) view->second.erase(entry);
}

void EventBus::clear_page(const std::string& webview) {
  std::lock_guard lock(mutex_);
  page_.erase(webview);
}

std::vector<std::string> EventBus::page_targets(std::string_view name) const {
  std::vector<std::string> result;
  std::lock_guard lock(mutex_);
  for (const auto& [webview, names] : page_)
    if (names.contains(name)) result.push_back(webview);
  return result;
}

}  // namespace pane
