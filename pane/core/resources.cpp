/*
 * Keeps page handles as type-erased shared_ptrs under process-wide ids, one table per webview
 * label; a table is retired and replaced when its document goes, and objects are always released
 * outside the locks.
 */
#include "pane/core/resources.hpp"

#include <atomic>
#include <vector>

namespace pane {

namespace {
std::atomic<ResourceId> last_resource_id = 0;
}  // namespace

std::string resource_not_open_text(ResourceId id) { return fmt::format("resource id {} is not open", id); }

std::string resource_kind_text(ResourceId id, std::string_view held, std::string_view wanted) {
  return fmt::format("resource id {} is of kind `{}`, expected `{}`", id, held, wanted);
}

ResourceId ResourceTable::add_entry(std::shared_ptr<void> object, std::type_index type, std::string_view kind) {
  // The id comes from the atomic counter before the lock is taken, so even a retired table uses
  // one up and no id is ever given twice.
  const ResourceId id = ++last_resource_id;
  std::unique_lock lock(mutex_);
  if (retired_) {
    lock.unlock();
    object.reset();  // outside the lock: a destructor may do anything
    return id;
  }
  entries_.emplace(id, Entry{std::move(object), type, kind});
  return id;
}

std::optional<ResourceTable::Entry> ResourceTable::find(ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

base::Result<void> ResourceTable::close(ResourceId id) {
  std::shared_ptr<void> object;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return base::error(resource_not_open_text(id));
    // The object is moved out so its destructor runs when `object` leaves scope, after the lock is
    // released.
    object = std::move(found->second.object);
    entries_.erase(found);
  }
  return {};
}

void ResourceTable::clear(bool retire) {
  std::map<ResourceId, Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the table under the lock; the dropped entries are destroyed when `dropped`
    // leaves scope, outside it.
    dropped.swap(entries_);
    if (retire) retired_ = true;
  }
}

bool ResourceTable::retired() const {
  std::lock_guard lock(mutex_);
  return retired_;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<ResourceTable> ResourceStore::table(std::string_view webview) {
  std::lock_guard lock(mutex_);
  auto found = tables_.find(webview);
  // Lookup takes the string_view directly through std::less<>, but the stored key must be an owned
  // string.
  if (found == tables_.end()) found = tables_.emplace(std::string(webview), std::make_shared<ResourceTable>()).first;
  return found->second;
}

void ResourceStore::document_gone(std::string_view webview) {
  std::shared_ptr<ResourceTable> table;
  {
    std::lock_guard lock(mutex_);
    auto found = tables_.find(webview);
    if (found == tables_.end()) return;
    // A worker still holding this table sees it retired, while the next table() call for the label
    // makes a fresh one.
    table = std::move(found->second);
    tables_.erase(found);
  }
  table->clear(true);
}

void ResourceStore::clear_all() {
  std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> tables;
  {
    std::lock_guard lock(mutex_);
    tables.swap(tables_);
  }
  for (auto& [label, table] : tables) table->clear(true);
}

}  // namespace pane
