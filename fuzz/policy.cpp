// The content security policy's parse and compose, on an arbitrary policy
// text and an arbitrary page:
// - parsing reads the text as documented (pieces at ";", ASCII white space
//   separating tokens, directive names without regard to ASCII case, a name
//   given twice keeping the later sources), and formatting what it read and
//   reading that again changes nothing;
// - the header the asset server composes for the page serves every directive
//   once (browsers ignore a second one), leaves all but script-src and
//   style-src as configured, completes those two with "'self'", one fresh
//   nonce per placeholder and the page's hashes, and the page carries exactly
//   the nonces of its header.
#include "assets/asset_server.hpp"
#include "assets/serving.hpp"
#include "checks.hpp"
#include "support.hpp"

#include <brotli/encode.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::shown;

// Brotli at its fastest setting: the table's compression is not what is
// checked here, and the highest quality would slow every run down.
std::string compressed(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  FUZZ_CHECK(BrotliEncoderCompress(0, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                   reinterpret_cast<const std::uint8_t *>(text.data()), &size,
                                   reinterpret_cast<std::uint8_t *>(out.data())) == BROTLI_TRUE,
             "the page compresses");
  out.resize(size);
  return out;
}

void check_parse(const std::string &policy) {
  const std::vector<morvane::serving::Directive> parsed = morvane::serving::parse_policy(policy);
  fuzz::csp::Directives read;
  for (const morvane::serving::Directive &directive : parsed) {
    const std::string name = fuzz::ascii_lower(directive.name);
    FUZZ_CHECK(!read.contains(name), "a parsed policy names each directive once", shown(policy));
    read[name] = directive.sources;
  }
  FUZZ_CHECK(read == fuzz::csp::read_configured(policy), "the policy is read as documented",
             shown(policy));

  const std::string formatted = morvane::serving::format_policy(parsed);
  FUZZ_CHECK(morvane::serving::format_policy(morvane::serving::parse_policy(formatted)) ==
                 formatted,
             "formatting a parsed policy and parsing it again changes nothing", shown(policy));
  fuzz::csp::read_served(formatted);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string policy = provider.ConsumeRandomLengthString(512);
  const auto hash_choice = provider.ConsumeIntegral<std::uint8_t>();
  // Pages are stored as UTF-8 text, so that the body can be compared as it is.
  const std::string raw_page = provider.ConsumeRemainingBytesAsString();
  gchar *valid = g_utf8_make_valid(raw_page.data(), static_cast<gssize>(raw_page.size()));
  const std::string page(valid);
  g_free(valid);

  check_parse(policy);

  std::vector<std::string> script_hashes;
  std::vector<std::string> style_hashes;
  morvane::test::TableBuilder builder;
  builder.raw("/index.html", compressed(page));
  if (hash_choice & 1) {
    builder.global_hash(morvane::CspHashKind::Script, "'sha256-global'");
    script_hashes.emplace_back("'sha256-global'");
  }
  if (hash_choice & 2) {
    builder.page_hash("/index.html", morvane::CspHashKind::Style, "'sha256-style'");
    style_hashes.emplace_back("'sha256-style'");
  }
  if (hash_choice & 4) {
    builder.page_hash("/index.html", morvane::CspHashKind::Script, "'sha256-page'");
    script_hashes.emplace_back("'sha256-page'");
  }
  const morvane::AssetServer server(builder.table(), policy, "morvane://localhost");
  const morvane::AssetResponse response = server.serve("morvane://localhost/").value();
  FUZZ_CHECK(response.status == 200 && response.csp.has_value(),
             "the page is served with a policy");
  fuzz::csp::check_page(page, response.body, policy, *response.csp, script_hashes, style_hashes);
  return 0;
}
