#pragma once
// A plug-in that only has a name so far; its page commands answer "Command {} not found".
#include "pane/core/plugin.hpp"

namespace pane::plugins {

class NamedPlugin : public Plugin {
 public:
  explicit NamedPlugin(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }

 private:
  std::string_view name_;
};

}  // namespace pane::plugins
