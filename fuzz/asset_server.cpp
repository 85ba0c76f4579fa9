// The asset server's whole answer to an arbitrary request URL, over the
// product's table and two hand-built ones. Checked for every answer:
// - the requested path is never empty, is UTF-8 text, and is "index.html" for
//   a URL outside the app-local origin;
// - the served asset is the first of the fallback chain (the path, path +
//   ".html", path + "/index.html", "index.html") that the table holds and can
//   decompress, keys read independently here; no other key's content is ever
//   sent, and without any the answer is the documented 500;
// - headers come in their order; only HTML pages carry a policy;
// - an HTML page is sent as "text/html" whatever the path says, a directly
//   requested SVG as "image/svg+xml", and any asset with the type it gets
//   under its own key, however its path was spelled;
// - other assets are sent byte for byte;
// - an HTML page's body and its policy header carry the same nonces, one per
//   placeholder, fresh for every response, with the policy completed as
//   documented and every directive served once.
#include "assets/asset_server.hpp"
#include "assets/serving.hpp"
#include "checks.hpp"
#include "lib/context.hpp"
#include "support.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using fuzz::shown;

constexpr std::string_view origin = "morvane://localhost";

// One table with what it holds in plain text, for the checks.
struct Site {
  const char *name;
  morvane::test::TableBuilder builder;
  morvane::AssetTable table;
  std::optional<std::string> policy;
  // Key -> the content a response must carry (HTML: repaired UTF-8, with its
  // placeholders). Keys of corrupt entries are absent.
  std::map<std::string, std::string> served;
  std::optional<morvane::AssetServer> server;

  void finish() {
    table = builder.table();
    server.emplace(table, policy, std::string(origin));
  }
};

// The product's table, as the shell serves it and without a policy.
void product(Site &site, bool with_policy) {
  site.table = morvane::embedded_asset_table();
  for (const morvane::AssetEntry &entry : site.table.entries()) {
    std::optional<std::string> bytes = site.table.get(entry.key);
    FUZZ_CHECK(bytes.has_value(), "every entry of the product's table decompresses",
               std::string(entry.key));
    site.served[std::string(entry.key)] = *bytes;
  }
  if (with_policy) {
    site.policy = morvane::content_security_policy();
  }
  site.server.emplace(site.table, site.policy, std::string(origin));
}

// A table whose index page does not sniff as HTML (it starts with a byte
// order mark) and holds invalid UTF-8, with pages reached by every step of the
// chain, assets whose types come from their extension, a corrupt page, and a
// policy that spells a directive in capitals and separates with a tab.
void hand_built(Site &site) {
  const std::string index = "\xef\xbb\xbf<!DOCTYPE html><style nonce=\"__SHELL_STYLE_NONCE__\">"
                            "</style><script nonce=\"__SHELL_SCRIPT_NONCE__\">go()</script>"
                            "<script nonce=\"__SHELL_SCRIPT_NONCE__\"></script>\xff";
  const std::string index_repaired = index.substr(0, index.size() - 1) + "\xef\xbf\xbd";
  const std::pair<std::string, std::string> files[] = {
      {"/docs/index.html", "<p>docs</p><style nonce=\"__SHELL_STYLE_NONCE__\"></style>"},
      {"/docs/guide.html", "Guide without markup"},
      {"/a.json.html", "{\"looks\": \"like json\"}"},
      {"/logo.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"/ICON.SVG", "<!-- mark --><svg/>"},
      {"/config.js", "window.CRM_URL = undefined;\n"},
      {"/image.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s},
      {"/name with space.txt", "notes"},
      {"/__SHELL_SCRIPT_NONCE__.txt", "__SHELL_SCRIPT_NONCE__"},
  };
  site.builder.file("/index.html", index);
  site.served["/index.html"] = index_repaired;
  for (const auto &[key, content] : files) {
    site.builder.file(key, content);
    site.served[key] = content;
  }
  site.builder.raw("/broken.html", "not brotli")
      .global_hash(morvane::CspHashKind::Script, "'sha256-global'")
      .page_hash("/index.html", morvane::CspHashKind::Script, "'sha256-index'")
      .page_hash("/docs/index.html", morvane::CspHashKind::Style, "'sha256-docs'");
  site.policy = "default-src 'none'; SCRIPT-SRC 'self'\t'unsafe-inline'; img-src 'self' data:";
  site.finish();
}

// Only a corrupt index page and one other page: almost every request fails.
void broken_index(Site &site) {
  site.builder.raw("/index.html", "corrupt").file("/other.html", "<p>other</p>");
  site.served["/other.html"] = "<p>other</p>";
  site.policy = "default-src 'self'";
  site.finish();
}

// Built in place: the tables point into their builders.
std::array<Site, 4> &sites() {
  static std::array<Site, 4> all{Site{.name = "product"}, Site{.name = "product without policy"},
                                 Site{.name = "hand-built"}, Site{.name = "broken index"}};
  static const bool built = [] {
    product(all[0], true);
    product(all[1], false);
    hand_built(all[2]);
    broken_index(all[3]);
    return true;
  }();
  (void)built;
  return all;
}

// The table key of a path, read here on its own: split at "/" and "\", empty
// and "." segments dropped, the rest joined behind "/".
std::string key_of(std::string_view path) {
  std::string key;
  std::string segment;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (!segment.empty() && segment != ".") {
        key += '/' + segment;
      }
      segment.clear();
    } else {
      segment += path[i];
    }
  }
  return key.empty() ? "/" : key;
}

bool on_app_origin(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/');
}

std::string header(const morvane::AssetResponse &response, std::size_t at) {
  return at < response.headers.size() ? response.headers[at].first : std::string("(none)");
}

std::vector<std::string> hashes_of(const morvane::AssetTable &table, const std::string &key,
                                   morvane::CspHashKind kind) {
  std::vector<std::string> out;
  for (const morvane::CspHash &hash : table.csp_hashes(key)) {
    if (hash.kind == kind) {
      out.emplace_back(hash.source);
    }
  }
  return out;
}

void check_answer(const Site &site, std::string_view url) {
  const std::string path = morvane::serving::request_path(url, origin);
  FUZZ_CHECK(!path.empty(), "the requested path is never empty", shown(url));
  FUZZ_CHECK(fuzz::valid_utf8(path), "the requested path is UTF-8 text", shown(path));
  FUZZ_CHECK(on_app_origin(url) || path == "index.html",
             "a URL outside the app-local origin asks for index.html", shown(url));

  std::optional<std::string> expected_key;
  for (const std::string &candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (site.served.contains(key_of(candidate))) {
      expected_key = key_of(candidate);
      break;
    }
  }

  const morvane::AssetResponse response = site.server->serve(url).value();
  const std::string where = std::string(site.name) + ": " + shown(url);
  if (!expected_key) {
    const std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(origin)}};
    FUZZ_CHECK(response.status == 500 && response.body == "asset not found: " + path &&
                   response.headers == headers && response.content_type == "text/plain" &&
                   !response.csp,
               "without a page the answer is 500 \"asset not found: \" + the path", where);
    return;
  }

  const std::string &key = *expected_key;
  const std::string &content = site.served.at(key);
  const bool html = key.ends_with(".html");
  FUZZ_CHECK(response.status == 200, "a served asset has status 200", where);
  FUZZ_CHECK(header(response, 0) == "Access-Control-Allow-Origin" &&
                 response.headers[0].second == origin,
             "Access-Control-Allow-Origin comes first, with the origin", where);
  FUZZ_CHECK(header(response, 1) == "Content-Type" &&
                 response.headers[1].second == response.content_type,
             "Content-Type comes second, with the chosen type", where);
  const bool with_policy = html && site.policy;
  FUZZ_CHECK(response.csp.has_value() == with_policy,
             "exactly the HTML pages carry a policy, when one is configured", where);
  FUZZ_CHECK(response.headers.size() == (with_policy ? 3u : 2u) &&
                 (!with_policy || (header(response, 2) == "Content-Security-Policy" &&
                                   response.headers[2].second == *response.csp)),
             "the policy header comes last, and nothing else is sent", where);

  if (!html) {
    // Only the path itself reaches an asset that is not a page.
    FUZZ_CHECK(response.body == content, "an asset is sent byte for byte", where + " as " + key);
    FUZZ_CHECK(site.server->serve(std::string(origin) + key).value().content_type ==
                   response.content_type,
               "an asset's type does not depend on how its path is spelled",
               where + " as " + key + " got " + response.content_type);
    if (fuzz::ends_with_nocase(key, ".svg")) {
      FUZZ_CHECK(response.content_type == "image/svg+xml", "an SVG asset is sent as SVG",
                 where + " got " + response.content_type);
    }
    return;
  }

  FUZZ_CHECK(response.content_type == "text/html", "a page is sent as text/html whatever the path",
             where + " served " + key + " as " + response.content_type);
  if (!site.policy) {
    FUZZ_CHECK(response.body == content, "without a policy a page is sent with its placeholders",
               where);
    return;
  }
  const std::vector<std::string> script_hashes =
      hashes_of(site.table, key, morvane::CspHashKind::Script);
  const std::vector<std::string> style_hashes =
      hashes_of(site.table, key, morvane::CspHashKind::Style);
  const std::set<std::string> first = fuzz::csp::check_page(
      content, response.body, *site.policy, *response.csp, script_hashes, style_hashes);

  // A second answer to the same URL draws new nonces.
  const morvane::AssetResponse again = site.server->serve(url).value();
  const std::set<std::string> second = fuzz::csp::check_page(
      content, again.body, *site.policy, *again.csp, script_hashes, style_hashes);
  for (const std::string &nonce : second) {
    FUZZ_CHECK(!first.contains(nonce), "every response draws fresh nonces", where);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  for (const Site &site : sites()) {
    check_answer(site, input);
    // The same text as a path under the origin, which most inputs are meant as.
    check_answer(site, std::string(origin) + "/" + std::string(input));
  }
  return 0;
}
