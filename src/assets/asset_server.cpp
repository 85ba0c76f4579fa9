#include "assets/asset_server.hpp"

#include "assets/serving.hpp"

#include <algorithm>
#include <array>
#include <exception>

namespace morvane {

namespace {

using serving::Directive;

// The directive `name` in any case, created without sources when the policy
// lacks it: browsers obey only the first of two directives of one name, so
// the nonces must go into the one that is there.
Directive &directive_named(std::vector<Directive> &directives, std::string_view name) {
  if (Directive *found = serving::find_directive(directives, name)) {
    return *found;
  }
  return directives.emplace_back(Directive{std::string(name), {}});
}

// Replaces every `placeholder` in `page` with a fresh nonce and, when that
// made a nonce or there are hashes of this kind, completes the directive
// `name`: "'self'" unless present, the nonces in page order, then the hashes
// in list order. With neither, the directive stays exactly as configured.
void complete_directive(std::string &page, std::vector<Directive> &directives,
                        std::string_view placeholder, std::string_view name,
                        const std::vector<std::string_view> &hashes) {
  std::vector<std::string> nonces;
  std::string rewritten;
  std::size_t from = 0;
  for (std::size_t at = page.find(placeholder); at != std::string::npos;
       at = page.find(placeholder, from)) {
    rewritten.append(page, from, at - from);
    nonces.push_back(serving::make_nonce());
    rewritten += nonces.back();
    from = at + placeholder.size();
  }
  if (!nonces.empty()) {
    rewritten.append(page, from);
    page = std::move(rewritten);
  }

  if (nonces.empty() && hashes.empty()) {
    return;
  }
  std::vector<std::string> &sources = directive_named(directives, name).sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.emplace_back("'self'");
  }
  for (const std::string &nonce : nonces) {
    sources.push_back("'nonce-" + nonce + "'");
  }
  for (std::string_view hash : hashes) {
    sources.emplace_back(hash);
  }
}

} // namespace

AssetServer::AssetServer(AssetTable table, std::optional<std::string> policy, std::string origin)
    : table_(table), policy_(std::move(policy)), origin_(std::move(origin)) {}

Result<AssetResponse> AssetServer::serve(std::string_view request_url) const noexcept {
  // The steps throw when the system fails them; the caller gets an error.
  try {
    return respond(request_url);
  } catch (const std::exception &e) {
    return Error{"AssetResponse", e.what()};
  } catch (...) {
    return Error{"AssetResponse", "the response could not be made"};
  }
}

AssetResponse AssetServer::respond(std::string_view request_url) const {
  const std::string path = serving::request_path(request_url, origin_);

  // The first of these that the table produces is served; a corrupt entry
  // counts as missing, so the chain goes on past it.
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                              "index.html"};
  std::string served_key;
  std::optional<std::string> bytes;
  for (const std::string &candidate : candidates) {
    served_key = serving::asset_key(candidate);
    bytes = table_.get(served_key);
    if (bytes) {
      break;
    }
  }

  AssetResponse response;
  if (!bytes) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = "asset not found: " + path;
    response.headers = {{"Content-Type", response.content_type},
                        {"Access-Control-Allow-Origin", origin_}};
    return response;
  }

  const bool is_html = served_key.ends_with(".html");
  if (is_html) {
    response.body = serving::utf8_lossy(*bytes);
    if (policy_) {
      std::vector<Directive> directives = serving::parse_policy(*policy_);
      std::vector<std::string_view> script_hashes;
      std::vector<std::string_view> style_hashes;
      for (const CspHash &hash : table_.csp_hashes(served_key)) {
        (hash.kind == CspHashKind::Script ? script_hashes : style_hashes).push_back(hash.source);
      }
      complete_directive(response.body, directives, serving::script_nonce_placeholder, "script-src",
                         script_hashes);
      complete_directive(response.body, directives, serving::style_nonce_placeholder, "style-src",
                         style_hashes);
      response.csp = serving::format_policy(directives);
    }
  } else {
    response.body = std::move(*bytes);
  }

  // A page goes out as HTML whatever the path says (a fallback to the index
  // page for /missing.svg or /missing.js included, and a page that does not
  // sniff as HTML). Any other asset was found under the path itself, so its
  // type follows its body and the path as its key spells it: "logo.svg//"
  // and "./logo.svg" are the SVG image too.
  response.content_type = is_html ? std::string("text/html")
                                  : std::string(serving::content_type(response.body, served_key));
  response.headers = {{"Access-Control-Allow-Origin", origin_},
                      {"Content-Type", response.content_type}};
  if (response.csp) {
    response.headers.emplace_back("Content-Security-Policy", *response.csp);
  }
  return response;
}

} // namespace morvane
