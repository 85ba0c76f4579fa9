// The asset server over the product's table (the shipped splash page and
// config.js) and over small tables built by hand.
#include "assets/asset_server.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::read_file;
using test::sha256_source;
using test::TableBuilder;

constexpr const char *origin = "morvane://localhost";

const std::string crm_origin = std::string("https://") + MORVANE_TEST_CRM_HOST;
const std::string site_origin = std::string("https://") + MORVANE_TEST_SITE_HOST;
const std::string image_origin = std::string("https://") + MORVANE_TEST_IMAGE_HOST;

// The shell's policy, written out here rather than taken from the library
// that produces it, so that the server is checked against the text itself.
const std::string shell_policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: " +
    image_origin + "; font-src 'self' data:; connect-src 'self' " + crm_origin + " " + site_origin +
    "; frame-src " + crm_origin + "; navigate-to 'self' " + crm_origin;

using Sources = std::vector<std::string>;

// Header text to directive name -> sources; fails the test on a name seen twice.
std::map<std::string, Sources> directives_of(const std::string &header) {
  std::map<std::string, Sources> directives;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find("; ", start);
    if (end == std::string::npos) {
      end = header.size();
    }
    const std::string piece = header.substr(start, end - start);
    start = end + 2;
    Sources tokens;
    std::size_t t = 0;
    while (t <= piece.size()) {
      std::size_t e = piece.find(' ', t);
      if (e == std::string::npos) {
        e = piece.size();
      }
      tokens.push_back(piece.substr(t, e - t));
      t = e + 1;
    }
    const std::string name = tokens.front();
    EXPECT_FALSE(directives.contains(name)) << "directive sent twice: " << name;
    directives[name] = Sources(tokens.begin() + 1, tokens.end());
  }
  return directives;
}

std::vector<std::string> header_names(const AssetResponse &response) {
  std::vector<std::string> names;
  for (const auto &[name, value] : response.headers) {
    names.push_back(name);
  }
  return names;
}

std::string header(const AssetResponse &response, const std::string &name) {
  for (const auto &[n, value] : response.headers) {
    if (n == name) {
      return value;
    }
  }
  return {};
}

// The nonce attributes of a served page, in page order.
std::vector<std::string> nonces_in(const std::string &body) {
  static const std::regex nonce_attribute("nonce=\"([0-9]+)\"");
  std::vector<std::string> nonces;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), nonce_attribute);
       it != std::sregex_iterator(); ++it) {
    nonces.push_back((*it)[1]);
  }
  return nonces;
}

// ---------------------------------------------------------------------------
// The shipped front end.

class ShippedFrontEnd : public testing::Test {
protected:
  // The folder the product table was packed from, with the build's host
  // filled in as the packer does.
  static std::string shipped(const std::string &name) {
    return test::replace_all(read_file(std::string(MORVANE_TEST_PRODUCT_FRONTEND_DIR) + "/" + name),
                             "__MORVANE_CRM_HOST__", MORVANE_TEST_CRM_HOST);
  }

  AssetServer server{embedded_asset_table(), shell_policy, origin};
};

class SplashRequest : public ShippedFrontEnd, public testing::WithParamInterface<const char *> {};

TEST_P(SplashRequest, ServesTheSplashPage) {
  const AssetResponse response = server.serve(std::string(origin) + GetParam()).value();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "text/html");
  EXPECT_EQ(header_names(response),
            (std::vector<std::string>{"Access-Control-Allow-Origin", "Content-Type",
                                      "Content-Security-Policy"}));
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(header(response, "Content-Type"), "text/html");
  ASSERT_TRUE(response.csp.has_value());
  EXPECT_EQ(header(response, "Content-Security-Policy"), *response.csp);

  // The body is the page byte for byte, apart from its one nonce.
  const std::vector<std::string> nonces = nonces_in(response.body);
  ASSERT_EQ(nonces.size(), 1u);
  EXPECT_EQ(response.body,
            test::replace_all(shipped("index.html"), "__SHELL_STYLE_NONCE__", nonces[0]));
}

INSTANTIATE_TEST_SUITE_P(Paths, SplashRequest,
                         testing::Values("/", "", "/index", "/index.html", "/index.html/",
                                         "/%69ndex.html", "/no/such/file.png", "/no/such/",
                                         "/?x=1#y", "/index.html#top", "/./index.html", "//",
                                         "/missing.svg", "/missing.SVG", "/missing.js"));

TEST_F(ShippedFrontEnd, ConfigScriptIsJavaScriptWithoutPolicy) {
  const AssetResponse response = server.serve(std::string(origin) + "/config.js?v=2#top").value();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "text/javascript");
  EXPECT_FALSE(response.csp.has_value());
  EXPECT_EQ(header_names(response),
            (std::vector<std::string>{"Access-Control-Allow-Origin", "Content-Type"}));
  EXPECT_EQ(response.body, shipped("config.js"));
}

TEST_F(ShippedFrontEnd, PolicyHeaderCompletesScriptAndStyleSources) {
  const AssetResponse response = server.serve(std::string(origin) + "/").value();
  ASSERT_TRUE(response.csp.has_value());
  const std::map<std::string, Sources> directives = directives_of(*response.csp);
  const std::map<std::string, Sources> configured = directives_of(shell_policy);

  std::set<std::string> names;
  for (const auto &[name, sources] : directives) {
    names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"default-src", "script-src", "style-src", "img-src",
                                          "font-src", "connect-src", "frame-src", "navigate-to"}));
  for (const char *unchanged :
       {"default-src", "img-src", "font-src", "connect-src", "frame-src", "navigate-to"}) {
    SCOPED_TRACE(unchanged);
    EXPECT_EQ(directives.at(unchanged), configured.at(unchanged));
  }

  // script-src: the configured sources, the hash of config.js, then the hash
  // of the inline script, both computed here from the shipped files.
  const std::string page = shipped("index.html");
  const std::size_t open = page.find("<script>");
  const std::size_t close = page.find("</script>", open);
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  const std::string inline_script = page.substr(open + 8, close - open - 8);
  EXPECT_EQ(directives.at("script-src"),
            (Sources{"'self'", "'unsafe-inline'", sha256_source(shipped("config.js")),
                     sha256_source(inline_script)}));

  // style-src: the configured sources and the one nonce of the page.
  const std::vector<std::string> nonces = nonces_in(response.body);
  ASSERT_EQ(nonces.size(), 1u);
  EXPECT_EQ(directives.at("style-src"),
            (Sources{"'self'", "'unsafe-inline'", "'nonce-" + nonces[0] + "'"}));
  EXPECT_NE(response.body.find("<style nonce=\"" + nonces[0] + "\">"), std::string::npos);
}

TEST_F(ShippedFrontEnd, EveryResponseHasItsOwnNonce) {
  const AssetResponse first = server.serve(std::string(origin) + "/").value();
  const AssetResponse second = server.serve(std::string(origin) + "/").value();
  const std::vector<std::string> first_nonces = nonces_in(first.body);
  const std::vector<std::string> second_nonces = nonces_in(second.body);
  ASSERT_EQ(first_nonces.size(), 1u);
  ASSERT_EQ(second_nonces.size(), 1u);
  EXPECT_NE(first_nonces[0], second_nonces[0]);
  EXPECT_NE(first.csp->find("'nonce-" + first_nonces[0] + "'"), std::string::npos);
  EXPECT_NE(second.csp->find("'nonce-" + second_nonces[0] + "'"), std::string::npos);
}

TEST_F(ShippedFrontEnd, WithoutPolicyPlaceholdersStayAndNoHeaderIsSent) {
  const AssetServer plain(embedded_asset_table(), std::nullopt, origin);
  const AssetResponse response = plain.serve(std::string(origin) + "/").value();
  EXPECT_EQ(response.status, 200);
  EXPECT_FALSE(response.csp.has_value());
  EXPECT_EQ(header_names(response),
            (std::vector<std::string>{"Access-Control-Allow-Origin", "Content-Type"}));
  EXPECT_EQ(response.body, shipped("index.html"));
  EXPECT_NE(response.body.find("<style nonce=\"__SHELL_STYLE_NONCE__\">"), std::string::npos);
}

TEST_F(ShippedFrontEnd, SplashPageTargetsTheBuildsCrmHost) {
  const std::string body = server.serve(std::string(origin) + "/").value().body;
  EXPECT_NE(body.find("\"" + crm_origin + "\""), std::string::npos);
  EXPECT_EQ(body.find("__MORVANE_CRM_HOST__"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Tables built by hand.

TEST(AssetTableDecoding, CorruptDataIsAMissingEntry) {
  const std::string valid = test::brotli("console.log('ok');");
  struct Case {
    const char *what;
    std::string stored;
  };
  const Case cases[] = {
      {"garbage", "this is not brotli data"},
      {"empty", ""},
      {"truncated stream", valid.substr(0, valid.size() / 2)},
      {"trailing bytes after the stream", valid + "x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TableBuilder builder;
    builder.raw("/app.js", c.stored);
    EXPECT_FALSE(builder.table().get("/app.js").has_value());
  }
}

TEST(AssetTableDecoding, OutputLargerThanBufferStartGrows) {
  std::string big;
  for (int i = 0; i < 20000; ++i) {
    big += "row " + std::to_string(i % 97) + "\n";
  }
  TableBuilder builder;
  builder.file("/big.txt", big).file("/empty.txt", "");
  const AssetTable table = builder.table();
  EXPECT_EQ(table.get("/big.txt"), big);
  EXPECT_EQ(table.get("/empty.txt"), "");
  EXPECT_FALSE(table.get("/BIG.txt").has_value()); // keys compare byte for byte
}

TEST(AssetTableHashes, GlobalHashesComeFirstThenThePagesOwn) {
  TableBuilder builder;
  builder.file("/a.html", "")
      .global_hash(CspHashKind::Script, "g1")
      .global_hash(CspHashKind::Style, "g2")
      .page_hash("/a.html", CspHashKind::Script, "a1")
      .page_hash("/a.html", CspHashKind::Script, "a2")
      .page_hash("/b.html", CspHashKind::Script, "b1");
  const AssetTable table = builder.table();
  auto sources = [&](std::string_view key) {
    std::vector<std::string> out;
    for (const CspHash &hash : table.csp_hashes(key)) {
      out.emplace_back(hash.source);
    }
    return out;
  };
  EXPECT_EQ(sources("/a.html"), (std::vector<std::string>{"g1", "g2", "a1", "a2"}));
  EXPECT_EQ(sources("/c.html"), (std::vector<std::string>{"g1", "g2"}));
}

TEST(AssetServerFallback, CorruptEntryFallsThroughToTheNextCandidate) {
  TableBuilder builder;
  builder.raw("/about.html", "corrupt")
      .file("/about/index.html", "<p>about index</p>")
      .file("/index.html", "<p>root</p>");
  const AssetServer server(builder.table(), std::nullopt, origin);
  EXPECT_EQ(server.serve("morvane://localhost/about").value().body, "<p>about index</p>");
  EXPECT_EQ(server.serve("morvane://localhost/about.html").value().body, "<p>root</p>");
}

TEST(AssetServerFallback, WithoutIndexTheRequestFails) {
  struct Case {
    const char *what;
    TableBuilder builder;
  };
  Case cases[2] = {{"index absent", {}}, {"index corrupt", {}}};
  cases[0].builder.file("/other.html", "<p>other</p>");
  cases[1].builder.raw("/index.html", "corrupt");

  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    const AssetServer server(c.builder.table(), "default-src 'self'", origin);
    for (const auto &[url, path] : {std::pair{"morvane://localhost/missing.png?x", "missing.png"},
                                    std::pair{"morvane://localhost/", "index.html"},
                                    std::pair{"morvane://localhost/%ff", "\xef\xbf\xbd"}}) {
      SCOPED_TRACE(url);
      const AssetResponse response = server.serve(url).value();
      EXPECT_EQ(response.status, 500);
      EXPECT_EQ(response.body, std::string("asset not found: ") + path);
      EXPECT_EQ(response.content_type, "text/plain");
      EXPECT_FALSE(response.csp.has_value());
      EXPECT_EQ(response.headers,
                (std::vector<std::pair<std::string, std::string>>{
                    {"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin}}));
    }
  }
}

TEST(AssetServerBody, HtmlIsRepairedUtf8OtherAssetsAreBytes) {
  const std::string invalid = "a\xff"
                              "b";
  TableBuilder builder;
  builder.file("/index.html", "<p>" + invalid + " __SHELL_SCRIPT_NONCE__</p>")
      .file("/data.bin", invalid + " __SHELL_SCRIPT_NONCE__");
  const AssetServer server(builder.table(), "script-src 'none'", origin);

  const AssetResponse page = server.serve("morvane://localhost/").value();
  EXPECT_NE(page.body.find("a\xef\xbf\xbd"
                           "b"),
            std::string::npos);
  EXPECT_EQ(page.body.find("__SHELL_SCRIPT_NONCE__"), std::string::npos);

  // Placeholders are an HTML matter: other assets are left alone and carry no policy.
  const AssetResponse data = server.serve("morvane://localhost/data.bin").value();
  EXPECT_EQ(data.body, invalid + " __SHELL_SCRIPT_NONCE__");
  EXPECT_EQ(data.content_type, "application/octet-stream");
  EXPECT_FALSE(data.csp.has_value());
}

TEST(AssetServerType, PagesGoOutAsHtmlWhateverThePath) {
  // This index page starts with a byte order mark, so it does not sniff as
  // HTML, and neither does the page under /a.json.
  TableBuilder builder;
  builder.file("/index.html", "\xef\xbb\xbf<p>index</p>")
      .file("/a.json.html", "{\"looks\": \"like json\"}")
      .file("/logo.svg", "<?xml version=\"1.0\"?><svg/>")
      .file("/notes.txt", "notes");
  const AssetServer server(builder.table(), "default-src 'self'", origin);
  const std::pair<const char *, const char *> cases[] = {
      {"/", "text/html"},
      {"/missing.svg", "text/html"}, // the index page, whatever the path's extension
      {"/missing.js", "text/html"},
      {"/missing.json", "text/html"},
      {"/a.json", "text/html"}, // /a.json.html by the ".html" step
      {"/logo.svg", "image/svg+xml"},
      {"/notes.txt", "text/plain"},
      // An asset's type follows its key, however the path to it is spelled.
      {"/logo.svg//", "image/svg+xml"},
      {"/./logo.svg", "image/svg+xml"},
      {"/notes.txt%5C", "text/plain"},
      {"/notes.txt/.", "text/plain"},
  };
  for (const auto &[path, type] : cases) {
    SCOPED_TRACE(path);
    const AssetResponse response = server.serve(std::string(origin) + path).value();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, type);
    EXPECT_EQ(header(response, "Content-Type"), type);
  }
}

// Policy composition: each row serves `page` as /index.html under `policy`
// with the given hashes. In `expected`, {0}, {1}, ... stand for the nonces
// found in the served page, in page order.
struct PolicyCase {
  const char *name;
  std::string page;
  std::string policy;
  std::vector<std::string> global_script_hashes;
  std::vector<std::pair<CspHashKind, std::string>> page_hashes;
  std::string expected;
};

void PrintTo(const PolicyCase &c, std::ostream *os) { *os << c.name; }

class PolicyComposition : public testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyComposition, ComposesTheHeader) {
  const PolicyCase &c = GetParam();
  TableBuilder builder;
  builder.file("/index.html", c.page).page_hash("/other.html", CspHashKind::Script, "'other'");
  for (const std::string &hash : c.global_script_hashes) {
    builder.global_hash(CspHashKind::Script, hash);
  }
  for (const auto &[kind, hash] : c.page_hashes) {
    builder.page_hash("/index.html", kind, hash);
  }
  const AssetServer server(builder.table(), c.policy, origin);
  const AssetResponse response = server.serve("morvane://localhost/").value();

  const std::vector<std::string> nonces = nonces_in(response.body);
  std::string expected = c.expected;
  for (std::size_t i = 0; i < nonces.size(); ++i) {
    expected = test::replace_all(expected, "{" + std::to_string(i) + "}", nonces[i]);
  }
  EXPECT_EQ(response.body.find("__SHELL_"), std::string::npos);
  EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), nonces.size())
      << "nonces repeat";
  ASSERT_TRUE(response.csp.has_value());
  EXPECT_EQ(directives_of(*response.csp), directives_of(expected)) << *response.csp;
}

const std::string script_tag = "<script nonce=\"__SHELL_SCRIPT_NONCE__\">x()</script>";
const std::string style_tag = "<style nonce=\"__SHELL_STYLE_NONCE__\"></style>";

INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyComposition,
    testing::Values(PolicyCase{"TwoScriptPlaceholdersTwoNonces",
                               script_tag + script_tag,
                               "default-src 'self'; script-src 'self'",
                               {},
                               {},
                               "default-src 'self'; script-src 'self' 'nonce-{0}' 'nonce-{1}'"},
                    PolicyCase{"StyleAndScriptNoncesGoToTheirDirectives",
                               style_tag + script_tag,
                               "script-src 'unsafe-inline'; style-src 'unsafe-inline'",
                               {},
                               {},
                               "script-src 'unsafe-inline' 'self' 'nonce-{1}'; "
                               "style-src 'unsafe-inline' 'self' 'nonce-{0}'"},
                    PolicyCase{
                        "NeitherPlaceholdersNorHashesKeepsDirectives",
                        "<p>plain</p>",
                        "default-src 'none'; script-src 'unsafe-inline'; style-src https://x",
                        {},
                        {},
                        "default-src 'none'; script-src 'unsafe-inline'; style-src https://x"},
                    PolicyCase{"MissingStyleSrcIsCreated",
                               style_tag,
                               "default-src 'self'",
                               {},
                               {},
                               "default-src 'self'; style-src 'self' 'nonce-{0}'"},
                    PolicyCase{"MissingScriptSrcIsCreatedForHashes",
                               "<p>plain</p>",
                               "default-src 'self'",
                               {"'g'"},
                               {},
                               "default-src 'self'; script-src 'self' 'g'"},
                    PolicyCase{"NoncesThenGlobalThenPageHashesSelfOnce",
                               script_tag,
                               "script-src 'unsafe-inline' 'self'",
                               {"'g1'", "'g2'"},
                               {{CspHashKind::Script, "'p1'"}},
                               "script-src 'unsafe-inline' 'self' 'nonce-{0}' 'g1' 'g2' 'p1'"},
                    PolicyCase{"StyleHashesGoToStyleSrc",
                               "<p>plain</p>",
                               "style-src 'none'",
                               {},
                               {{CspHashKind::Style, "'s1'"}},
                               "style-src 'none' 'self' 's1'"},
                    PolicyCase{"DirectiveNamedTwiceKeepsTheLater",
                               script_tag,
                               "script-src a; img-src b; script-src c",
                               {},
                               {},
                               "img-src b; script-src c 'self' 'nonce-{0}'"},
                    // Browsers obey only the first directive of a name, in
                    // any case: the nonces go into the one configured.
                    PolicyCase{"DirectiveInCapitalsIsCompleted",
                               script_tag + style_tag,
                               "default-src 'self'; SCRIPT-SRC 'self'; Style-Src 'none'",
                               {},
                               {},
                               "default-src 'self'; SCRIPT-SRC 'self' 'nonce-{0}'; "
                               "Style-Src 'none' 'self' 'nonce-{1}'"},
                    PolicyCase{"TabSeparatedDirectiveIsCompleted",
                               script_tag,
                               "default-src 'self';\tscript-src\t'self'\t'unsafe-inline'",
                               {},
                               {},
                               "default-src 'self'; script-src 'self' 'unsafe-inline' "
                               "'nonce-{0}'"}),
    [](const testing::TestParamInfo<PolicyCase> &row) { return row.param.name; });

} // namespace
} // namespace morvane
