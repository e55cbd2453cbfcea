#pragma once
// The updater's HTTP GET: its User-Agent, the transport rules of the updater settings, and the body
// handed over chunk by chunk. Every request is carried out by one network thread of the process
// (a libsoup session on its own main context), so a request waiting on a slow or silent server holds no
// other thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/url.hpp"
#include "pane/core/framework.hpp"
#include "pane/plugins/updater/settings.hpp"

namespace pane::updater {

// The updater's product token, its name and the framework's version, sent as User-Agent with every
// request it makes.
inline const std::string updater_user_agent = fmt::format("{}-updater/{}", FRAMEWORK_NAME, FRAMEWORK_VERSION);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct ResponseHead {
  long status = 0;
  HttpHeaders headers;  // of the final response, after redirects; names as sent
  // The first header of this name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpOutcome {
  long status = 0;                   // 0 when no response arrived
  std::optional<std::string> error;  // the client's text when the request or the body read failed
  bool stopped = false;              // a handler asked to stop; `error` is then empty
};

struct BodyHandlers {
  // Called once, before the first chunk (or at the end of an empty body); false stops the transfer.
  std::function<bool(const ResponseHead&)> head;
  // Each received chunk; false stops the transfer.
  std::function<bool(std::string_view)> chunk;
};

// True when `headers` already hold one of this name, compared without regard to case.
bool has_header(const HttpHeaders& headers, std::string_view name);

using HttpDone = std::function<void(HttpOutcome)>;

// Starts a GET with `headers` and returns at once. TLS checks stay on unless the settings turn them off;
// plain http is allowed only with insecure transport, redirects included (at most 10 are followed). No
// time-out: the request lasts as long as the server takes. `handlers` and then `done` (exactly once) run on the network thread; they
// may start further requests but must not wait there.
void http_get(const base::Url& url, const HttpHeaders& headers, const UpdaterSettings& settings,
              BodyHandlers handlers, HttpDone done);

// The standard reason phrase, or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace pane::updater
