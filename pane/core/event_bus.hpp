#pragma once
// Event listeners: native ones (callables) and page ones (handler ids per webview). Thread-safe.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "pane/core/app.hpp"

namespace pane {

// A payload text longer than this travels between the shell and a page as a transfer (transfer.hpp)
// that the page script fetches or posts, not inside a script message: WebKit makes several copies of a
// message's text and handles it whole on the main loop.
inline constexpr std::size_t INLINE_EVENT_PAYLOAD = 256 * 1024;

// Letters, digits and '-', '/', ':', '_' only, and not empty.
bool is_valid_event_name(std::string_view name);
base::Result<void> check_event_name(std::string_view name);

class EventBus {
 public:
  EventId add_native(std::string name, EventListener listener);
  void remove_native(EventId id);
  // Native listeners of the name, in registration order.
  std::vector<EventListener> native_listeners(std::string_view name) const;

  void add_page(const std::string& webview, const std::string& name, std::uint64_t handler);
  void remove_page(const std::string& webview, const std::string& name, std::uint64_t handler);
  void clear_page(const std::string& webview);
  // Webviews with at least one page listener of the name.
  std::vector<std::string> page_targets(std::string_view name) const;

 private:
  struct NativeListener {
    EventId id;
    std::string name;
    std::shared_ptr<EventListener> listener;
  };
  mutable std::mutex mutex_;
  EventId next_id_ = 1;
  std::vector<NativeListener> native_;
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>, std::less<>> page_;
};

}  // namespace pane
