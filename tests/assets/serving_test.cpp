// The single steps of serving: request URL to path, path to key, UTF-8
// repair, content type, policy text and nonces.
#include "assets/serving.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

namespace morvane::serving {
namespace {

constexpr std::string_view origin = "morvane://localhost";
const std::string fffd = "\xef\xbf\xbd";

struct PathCase {
  const char *url;
  std::string path;
};

TEST(RequestPath, UrlToRequestedPath) {
  const PathCase cases[] = {
      {"morvane://localhost/", "index.html"},
      {"morvane://localhost", "index.html"},
      {"morvane://localhost/index", "index"},
      {"morvane://localhost/index.html/", "index.html"},
      {"morvane://localhost/%69ndex.html", "index.html"},
      {"morvane://localhost/config.js?v=2#top", "config.js"},
      {"morvane://localhost/a#b?c", "a"},
      {"morvane://localhost/a/b//", "a/b/"},
      {"morvane://localhost//x", "/x"},
      {"morvane://localhost//", "index.html"}, // nothing left once both "/" are gone
      {"morvane://localhost//?v=1#top", "index.html"},
      {"morvane://localhost/%2F", "/"},   // decoding comes after the trailing-"/" step
      {"morvane://localhost/a%2", "a%2"}, // incomplete escapes stay as they are
      {"morvane://localhost/a%zz%4", "a%zz%4"},
      {"morvane://localhost/%e2%82%ac", "\xe2\x82\xac"},
      {"morvane://localhost/%ff.html", fffd + ".html"},
      {"morvane://localhost/%00", std::string(1, '\0')},
      // Other origins, including ones that merely start with the same text.
      {"morvane://localhost.evil/x", "index.html"},
      {"morvane://localhost:8080/x", "index.html"},
      {"morvane://other/x", "index.html"},
      {"http://localhost/x", "index.html"},
      {"", "index.html"},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(request_path(c.url, origin), c.path);
  }
}

TEST(AssetKey, NormalisesSegments) {
  const std::pair<const char *, const char *> cases[] = {
      {"index.html", "/index.html"},
      {"a//b\\c/./d", "/a/b/c/d"},
      {"../secret", "/../secret"},
      {"a/../b", "/a/../b"},
      {"", "/"},
      {"./", "/"},
      {"/x/", "/x"},
      {"\\\\x", "/x"},
  };
  for (const auto &[path, key] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(asset_key(path), key);
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x80", fffd},                                  // lone continuation byte
      {"\xe2\x82", fffd},                              // truncated at the end: one replacement
      {"\xe2\x82x", fffd + "x"},                       // broken in the middle
      {"\xc0\xaf", fffd + fffd},                       // overlong lead bytes are never valid
      {"\xe0\x80\x80", fffd + fffd + fffd},            // overlong three-byte form
      {"\xed\xa0\x80", fffd + fffd + fffd},            // surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
      {"\xf0\x9f\x98", fffd},
      {"\xff\xfe", fffd + fffd},
      // Long ASCII stretches around the sequences, across eight-byte steps.
      {"abcdefgh\x80", "abcdefgh" + fffd},
      {"abcdefg\xc3\xa9hijklmnop", "abcdefg\xc3\xa9hijklmnop"},
      {"0123456789abcdef\xe2\x82"
       "0123456789",
       "0123456789abcdef" + fffd + "0123456789"},
      {"\xc3\xa9"
       "01234567\xff"
       "01234567\xe2\x80\xa6",
       "\xc3\xa9"
       "01234567" +
           fffd + "01234567\xe2\x80\xa6"},
  };
  for (const auto &[input, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(utf8_lossy(input), expected);
  }
}

struct TypeCase {
  const char *what;
  std::string body;
  const char *path;
  const char *type;
};

TEST(ContentType, SniffsThenFallsBackToExtension) {
  using namespace std::string_literals;
  const TypeCase cases[] = {
      {"html page", "<!DOCTYPE html>\n<html>", "index.html", "text/html"},
      {"index page under a .png path", "<!DOCTYPE html>", "no/such/file.png", "text/html"},
      {"html after white space, any case", " \t\r\n<!doctype HTML>", "x.js", "text/html"},
      {"html tag pattern with space", "<a href=x>", "x.txt", "text/html"},
      {"html tag needs space or >", "<ab>", "x.txt", "text/plain"},
      {"html comment", "<!-- note -->", "x.css", "text/html"},
      {"bold tag", "<B>", "x.txt", "text/html"},
      {"pattern at end of body", "<p", "x.txt", "text/plain"},
      {"xml", "<?xml version=\"1.0\"?>", "feed", "text/xml"},
      {"shell script", "#!/bin/sh\necho", "run.txt", "text/x-shellscript"},
      {"pdf", "%PDF-1.7", "doc.txt", "application/pdf"},
      {"png", "\x89PNG\r\n\x1a\n\0\0"s, "x.bin", "image/png"},
      {"jpeg", "\xff\xd8\xff\xe0"s, "x.html", "image/jpeg"},
      {"gif", "GIF89a", "x", "image/gif"},
      {"webp", "RIFF\0\0\0\0WEBPVP8 "s, "x", "image/webp"},
      {"ico", "\0\0\1\0"s, "x", "image/vnd.microsoft.icon"},
      {"mp4",
       "\0\0\0\x18"
       "ftypisom"s,
       "x", "video/mp4"},
      {"avif",
       "\0\0\0\x1c"
       "ftypavif"s,
       "x", "image/avif"},
      {"webm", "\x1a\x45\xdf\xa3"s, "x", "video/webm"},
      {"wav", "RIFF\0\0\0\0WAVEfmt "s, "x", "audio/wav"},
      {"mp3 with id3", "ID3\x04"s, "x", "audio/mpeg"},
      {"ogg", "OggS\0"s, "x", "application/ogg"},
      {"zip", "PK\x03\x04"s, "x.js", "application/zip"},
      {"gzip", "\x1f\x8b\x08\0"s, "x", "application/gzip"},
      {"woff2", "wOF2", "x", "font/woff2"},
      {"ttf", "\0\1\0\0"s, "x", "font/ttf"},
      {"wasm", "\0asm\1\0\0\0"s, "x", "application/wasm"},
      {"bzip2 with its block size", "BZh9\x31\x41\x59\x26\x53\x59"s, "x", "application/x-bzip2"},
      {"bzip2 signature without a block size", "BZhx\x31\x41\x59\x26\x53\x59"s, "x.css",
       "text/css"},
      {"tar: its mark at offset 257", std::string(257, 'a') + "ustar", "x", "application/x-tar"},
      {"an icon whose bytes 4 to 7 read ftyp stays an icon",
       "\0\0\1\0"
       "ftypisom"s,
       "x", "image/vnd.microsoft.icon"},
      {"ftyp without a brand",
       "\0\0\0\x08"
       "ftyp"s,
       "x.css", "text/css"},
      {"svg path wins over sniffing", "<!-- mark -->\n<svg/>", "logo.svg", "image/svg+xml"},
      {"svg path in capitals", "<!-- mark -->\n<svg/>", "LOGO.SVG", "image/svg+xml"},
      {"svg path in mixed case, xml body", "<?xml version=\"1.0\"?><svg/>", "a/x.Svg",
       "image/svg+xml"},
      {"script", "// comment", "config.js", "text/javascript"},
      {"module", "export {}", "a.mjs", "text/javascript"},
      {"empty script", "", "empty.js", "text/javascript"},
      {"json", "{}", "data.json", "application/json"},
      {"json-ld", "{}", "data.jsonld", "application/ld+json"},
      {"extension case", "body {}", "STYLE.CSS", "text/css"},
      {"less", "@x: 1;", "a.less", "text/css"},
      {"csv", "a,b", "t.csv", "text/csv"},
      {"text", "notes", "notes.txt", "text/plain"},
      {"rtf by extension", "x", "doc.rtf", "application/rtf"},
      {"rtf by content", "{\\rtf1", "doc", "application/rtf"},
      {"bin", "x", "a.bin", "application/octet-stream"},
      {"no extension: the whole path is looked up", "hello", "README", "text/html"},
      {"unknown extension", "hello", "a.xyz", "text/html"},
      {"last dot decides", "hello", "a.js/b", "text/html"},
  };
  for (const TypeCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(content_type(c.body, c.path), c.type);
  }
}

TEST(Policy, ParseAndFormat) {
  const std::pair<const char *, const char *> cases[] = {
      {"default-src 'self'; script-src 'self' 'unsafe-inline'",
       "default-src 'self'; script-src 'self' 'unsafe-inline'"},
      {"  default-src 'self' ;\tscript-src x  ", "default-src 'self'; script-src x"},
      {"img-src a  b", "img-src a  b"}, // two spaces keep an empty source
      {"script-src a; img-src b; script-src c", "script-src c; img-src b"},
      {"default-src 'self';", "default-src 'self'"},
      {";; default-src 'self' ; ;", "default-src 'self'"},
      {"upgrade-insecure-requests; img-src b", "upgrade-insecure-requests; img-src b"},
      // Names compare without regard to case: the later sources win, the
      // first spelling stays.
      {"SCRIPT-SRC 'self'; img-src b; Script-Src c", "SCRIPT-SRC c; img-src b"},
      // Every ASCII white space character separates tokens, so none but single
      // spaces reaches the header; a vertical tab is not one of them.
      {"script-src\t'self'\f'unsafe-inline'", "script-src 'self' 'unsafe-inline'"},
      {"default-src\r\n'self'", "default-src  'self'"},
      {"img-src a \t b", "img-src a   b"},
      {"img-src\va", "img-src\va"},
      {"", ""},
  };
  for (const auto &[policy, formatted] : cases) {
    SCOPED_TRACE(policy);
    EXPECT_EQ(format_policy(parse_policy(policy)), formatted);
  }
}

TEST(Policy, EmptySourceIsKeptAsToken) {
  const std::vector<Directive> directives = parse_policy("img-src a  b");
  ASSERT_EQ(directives.size(), 1u);
  EXPECT_EQ(directives[0].sources, (std::vector<std::string>{"a", "", "b"}));
}

TEST(Nonce, PlainDecimalOfSixtyFourBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string nonce = make_nonce();
    SCOPED_TRACE(nonce);
    ASSERT_FALSE(nonce.empty());
    ASSERT_LE(nonce.size(), 20u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(nonce == "0" || nonce.front() != '0');
    EXPECT_EQ(std::to_string(std::stoull(nonce)), nonce);
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 64u);
}

} // namespace
} // namespace morvane::serving
