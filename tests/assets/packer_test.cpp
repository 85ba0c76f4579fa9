// The table that morvane_pack_assets makes from tests/assets/fixtures/site:
// keys, contents, hash lists, and how the server resolves paths over it.
#include "assets/asset_server.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {

AssetTable site_asset_table(); // packed with FUNCTION site_asset_table

namespace {

using test::read_file;
using test::sha256_source;

// A fixture file as the packer sees it: with the build's CRM host filled in.
std::string fixture(const std::string &key) {
  return test::replace_all(read_file(std::string(MORVANE_TEST_SITE_DIR) + key),
                           "__MORVANE_CRM_HOST__", MORVANE_TEST_CRM_HOST);
}

const std::vector<std::string> site_keys{
    "/config.js", "/data.json",  "/docs/guide.html", "/docs/index.html",
    "/image.png", "/index.html", "/logo.svg",        "/name with space.txt"};

TEST(PackedTable, HoldsEveryFileSortedByKey) {
  std::vector<std::string> keys;
  const AssetTable table = site_asset_table();
  for (const AssetEntry &entry : table.entries()) {
    keys.emplace_back(entry.key);
  }
  EXPECT_EQ(keys, site_keys);
}

TEST(PackedTable, EveryEntryDecompressesToTheFileWithHostFilledIn) {
  const AssetTable table = site_asset_table();
  for (const std::string &key : site_keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(table.get(key), fixture(key));
  }
  EXPECT_NE(table.get("/index.html")->find(MORVANE_TEST_CRM_HOST), std::string::npos);
}

TEST(PackedTable, HashesConfigScriptAndEachInlineScript) {
  const AssetTable table = site_asset_table();
  auto sources = [&](std::string_view key) {
    std::vector<std::string> out;
    for (const CspHash &hash : table.csp_hashes(key)) {
      EXPECT_EQ(hash.kind, CspHashKind::Script);
      EXPECT_EQ(hash.source.size(), 53u);
      out.emplace_back(hash.source);
    }
    return out;
  };
  const std::string config_hash = sha256_source(fixture("/config.js"));

  // The inline scripts of the fixture page, written out byte for byte: the
  // commented-out script and the two with a src attribute do not count; the
  // second one's host token is replaced before hashing.
  const std::string host = MORVANE_TEST_CRM_HOST;
  EXPECT_EQ(sources("/index.html"),
            (std::vector<std::string>{config_hash, sha256_source("one();"),
                                      sha256_source("\n  two(\"https://" + host + "\");\n"),
                                      sha256_source("three();")}));
  // A page without inline scripts has only the global hash.
  EXPECT_EQ(sources("/docs/guide.html"), std::vector<std::string>{config_hash});
}

struct ResolveCase {
  const char *url_path;
  const char *served_key;
  const char *type;
};

void PrintTo(const ResolveCase &c, std::ostream *os) { *os << c.url_path; }

class Resolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, ServesTheExpectedFile) {
  const ResolveCase &c = GetParam();
  const AssetServer server(site_asset_table(), std::nullopt, "morvane://localhost");
  const AssetResponse response =
      server.serve(std::string("morvane://localhost") + c.url_path).value();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, fixture(c.served_key));
  EXPECT_EQ(response.content_type, c.type);
}

INSTANTIATE_TEST_SUITE_P(
    Site, Resolve,
    testing::Values(ResolveCase{"/docs", "/docs/index.html", "text/html"},
                    ResolveCase{"/docs/", "/docs/index.html", "text/html"},
                    ResolveCase{"/docs/guide", "/docs/guide.html", "text/html"},
                    ResolveCase{"/./docs//guide.html", "/docs/guide.html", "text/html"},
                    ResolveCase{"/docs%5Cguide.html", "/docs/guide.html", "text/html"},
                    ResolveCase{"/docs/../index.html", "/index.html", "text/html"},
                    ResolveCase{"/Index.html", "/index.html", "text/html"},
                    ResolveCase{"/logo.svg", "/logo.svg", "image/svg+xml"},
                    ResolveCase{"/image.png", "/image.png", "image/png"},
                    ResolveCase{"/data.json", "/data.json", "application/json"},
                    ResolveCase{"/name%20with%20space.txt", "/name with space.txt", "text/plain"},
                    ResolveCase{"/config.js", "/config.js", "text/javascript"}));

} // namespace
} // namespace morvane
