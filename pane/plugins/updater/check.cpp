#include "pane/plugins/updater/check.hpp"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pane::updater {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

struct Response {
  long status = 0;
  std::string body;
};

// Failure texts carry curl's detail when it gives one.
std::string curl_error_text(CURLcode code, const char* detail) {
  return detail[0] ? fmt::format("{}: {}", curl_easy_strerror(code), detail) : curl_easy_strerror(code);
}

}  // namespace

void set_certificate_location_defaults() {
  setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 0);
  setenv("SSL_CERT_DIR", "/etc/ssl/certs", 0);
}

base::Result<std::optional<AvailableUpdate>> check_for_update(const UpdateChecker& checker) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  HttpHeaders headers = checker.headers;
  bool has_accept = false;
  for (const auto& [name, value] : headers) has_accept = has_accept || same_name(name, "Accept");
  if (!has_accept) headers.emplace_back("Accept", "application/json");

  const auto& settings = checker.settings;
  // Plain http only where the settings allow it, redirects included.
  const char* protocols = settings.dangerous_insecure_transport_protocol ? "http,https" : "https";

  std::optional<base::Error> last_error;
  std::optional<UpdateManifest> manifest;
  for (const auto& endpoint : settings.endpoints) {
    auto url = endpoint_url(endpoint, checker.current_version, checker.target, checker.arch,
                            checker.kind_name ? std::string_view(*checker.kind_name) : "unknown");
    if (!url) return std::unexpected(url.error());

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return base::error("failed to build the HTTP client");
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    for (const auto& [name, value] : headers) {
      curl_slist* grown = curl_slist_append(header_list.get(), fmt::format("{}: {}", name, value).c_str());
      if (!grown) return base::error("failed to build the HTTP client");
      header_list.release();
      header_list.reset(grown);
    }
    Response response;
    char detail[CURL_ERROR_SIZE] = "";
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url->href().c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(updater_user_agent).c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, settings.dangerous_accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, settings.dangerous_accept_invalid_hostnames ? 0L : 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);

    const CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    const bool success_status = response.status >= 200 && response.status <= 299;
    if (code != CURLE_OK) {
      // Once a success status has arrived, a broken body ends the check rather than trying on.
      if (success_status && response.status != 204) return base::error(curl_error_text(code, detail));
      last_error = base::Error{curl_error_text(code, detail)};
      continue;
    }
    if (response.status == 204) return std::optional<AvailableUpdate>{};
    if (!success_status) continue;

    nlohmann::json document;
    try {
      document = nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::exception& e) {
      return base::error(fmt::format("error decoding response body: {}", e.what()));
    }
    auto parsed = parse_update_manifest(document);
    if (!parsed) {
      last_error = parsed.error();
      continue;
    }
    last_error.reset();
    manifest = std::move(*parsed);
    break;
  }
  if (last_error) return std::unexpected(*last_error);
  if (!manifest) return base::error("Could not fetch a valid release JSON from the remote");

  const bool due = manifest->version > checker.current_version;
  // A manifest without an entry for this system is an error even when nothing newer is offered.
  auto entry = choose_platform(*manifest, platform_keys(checker.target, checker.arch, checker.kind_name));
  if (!entry) return std::unexpected(entry.error());
  if (!due) return std::optional<AvailableUpdate>{};
  return std::optional<AvailableUpdate>{
      AvailableUpdate{manifest->version, std::move(entry->url), std::move(entry->signature), headers, settings}};
}

}  // namespace pane::updater
