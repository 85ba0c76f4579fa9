// Answers every request of the web view to the app-local origin from the
// AssetTable: path resolution with fallbacks, decompression, content type,
// nonce rewriting and the composed Content-Security-Policy header.
#pragma once

#include "assets/asset_table.hpp"
#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

struct AssetResponse {
  int status = 200;
  // In the order they are to be sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type;       // also present in `headers`
  std::optional<std::string> csp; // also present in `headers` when set
};

class AssetServer {
public:
  // `origin` is the app-local origin without a trailing "/" (for example
  // "morvane://localhost"); it is stripped from request URLs and sent as
  // Access-Control-Allow-Origin. `policy` is the configured policy text, or
  // nothing for no policy.
  AssetServer(AssetTable table, std::optional<std::string> policy, std::string origin);

  // The answer to one request. An asset that is not in the table is a 500
  // response naming the path; an error only when no response can be made (the
  // system gives no random numbers for the nonces, or memory runs out).
  Result<AssetResponse> serve(std::string_view request_url) const noexcept;

private:
  AssetResponse respond(std::string_view request_url) const;

  AssetTable table_;
  std::optional<std::string> policy_;
  std::string origin_;
};

} // namespace morvane
