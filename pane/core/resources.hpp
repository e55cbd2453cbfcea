#pragma once
// Page-owned handles ("resources"): objects that a page keeps between calls by a numeric id (an open
// file, a line iterator, an image, a menu, ...). Each webview has its table; every handle of a webview
// is dropped when its document goes (the load commit of the next one) and at exit.
//
// For pages: a handle is a JSON number (an unsigned integer, well below 2^53), given by the command that
// made the object and passed back as an argument. "plugin:resources|close" with {"rid": <id>} closes it
// and answers null; an id that is unknown, already closed or another document's is refused with
// "resource id {} is not open".
//
// For plug-ins: a kind of resource is any type with a `static constexpr std::string_view resource_kind`,
// its name in texts. Through the call:
//
//   struct OpenFile { static constexpr std::string_view resource_kind = "open file"; base::UniqueFd fd; };
//   pane::ResourceId rid = call.resources().add(std::make_shared<OpenFile>(std::move(fd)));
//   call.responder.resolve(rid);
//   ...
//   auto file = call.resources().get<OpenFile>(rid);  // Result<std::shared_ptr<OpenFile>>
//   if (!file) return call.responder.reject(file.error().message);
//
// Another kind under that id is refused with "resource id {} is of kind `{}`, expected `{}`".
//
// Objects are held by shared_ptr, so a worker that looked one up goes on using it while the page
// closes it or goes away; the object is destroyed when its last holder lets go, on that holder's
// thread. Keep toolkit objects out of resources, or have their destructor post the release to the main
// thread. Thread-safe; a table may be held by a worker (std::shared_ptr<ResourceTable>).
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include <fmt/format.h>

#include "base/error.hpp"

namespace pane {

using ResourceId = std::uint64_t;

template <class T>
concept PageResource = requires {
  { T::resource_kind } -> std::convertible_to<std::string_view>;
};

// The refusal texts, for plug-ins and tests.
std::string resource_not_open_text(ResourceId id);
std::string resource_kind_text(ResourceId id, std::string_view held, std::string_view wanted);

class ResourceTable {
 public:
  // Ids are unique in the process and never given twice.
  template <PageResource T>
  ResourceId add(std::shared_ptr<T> object) {
    return add_entry(std::static_pointer_cast<void>(std::move(object)), typeid(T), T::resource_kind);
  }

  template <PageResource T>
  base::Result<std::shared_ptr<T>> get(ResourceId id) const {
    auto entry = find(id);
    if (!entry) return base::error(resource_not_open_text(id));
    if (entry->type != std::type_index(typeid(T)))
      return base::error(resource_kind_text(id, entry->kind, T::resource_kind));
    return std::static_pointer_cast<T>(entry->object);
  }

  // Drops the handle; the object goes with its last holder. Error: "resource id {} is not open".
  base::Result<void> close(ResourceId id);
  // Drops every handle. A retired table (its document went) takes no new ones: what a late worker adds
  // is dropped at once and its id is never open.
  void clear(bool retire = false);
  // True once the table's document has gone.
  bool retired() const;
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<void> object;
    std::type_index type;
    std::string_view kind;
  };
  ResourceId add_entry(std::shared_ptr<void> object, std::type_index type, std::string_view kind);
  std::optional<Entry> find(ResourceId id) const;

  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> entries_;
  bool retired_ = false;
};

// The tables of all webviews, by webview label. Thread-safe.
class ResourceStore {
 public:
  // The webview's current table, made on first use.
  std::shared_ptr<ResourceTable> table(std::string_view webview);
  // The webview's document went: its table is cleared and retired; the next call gets a new one.
  void document_gone(std::string_view webview);
  // At exit: every table cleared.
  void clear_all();

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> tables_;
};

}  // namespace pane
