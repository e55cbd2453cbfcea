#pragma once
// The package download into memory and its signature test, before anything reaches the disk.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_buffer.hpp"
#include "base/error.hpp"
#include "pane/plugins/updater/check.hpp"

namespace pane::updater {

// Length of the chunk just received, and the announced total when the server gave one.
using DownloadProgress = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
using DownloadFinished = std::function<void()>;

using DownloadOutcome = base::Result<base::ByteBuffer>;
using DownloadDone = std::function<void(DownloadOutcome)>;

// Starts the download of the whole package body into memory and returns at once. `progress` (each
// chunk), `finished` (once, when the body is complete) and then `done` run on the updater's network
// thread. Errors: the client's text, or "`Download request failed with status: 404 Not Found`" (code
// and standard reason phrase in backquotes) for a status outside 200 to 299.
void download_update(const AvailableUpdate& update, DownloadProgress progress, DownloadFinished finished,
                     DownloadDone done);

// The announced length: visible ASCII holding a decimal u64, an optional leading "+" allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The minisign test of the whole package against the Base64 signature and public-key files.
base::Result<void> verify_update_signature(std::string_view bytes, std::string_view signature,
                                           std::string_view pubkey);

}  // namespace pane::updater
