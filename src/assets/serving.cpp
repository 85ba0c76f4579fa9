/*
 * Holds the text and byte work behind answering an asset request. A URL becomes a path and the
 * path a table key; a body is matched against known signatures, with the file extension as the
 * fallback, to find its content type. A policy text is split into directives the caller can edit
 * and then joined again, with nonces drawn from the system's random source. The functions share no
 * mutable state, so they depend on each other only through the values the caller passes along.
 */
#include "assets/serving.hpp"

#include "base/text.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace morvane::serving {

namespace {

using namespace std::string_view_literals;

// Gives 0 to 15 for a digit in either case, and -1 otherwise, so that percent_decode can tell a
// malformed escape from a zero.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Decodes in a single pass, so "%2541" gives "%41" and is not decoded again. A malformed or
// cut-off escape, such as "%zz" or a final "%4", stays as written. The bytes produced need not be
// valid UTF-8; request_path repairs them afterwards.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The second digit sits at i + 2 and must lie inside the text: "%41" has size 3 and just
    // passes.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

using text::ascii_lower;
using text::starts_with_ascii_nocase;

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a suffix longer than
  // the text.
  return text.size() >= suffix.size() &&
         starts_with_ascii_nocase(text.substr(text.size() - suffix.size()), suffix);
}

bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_ascii_nocase(a, b);
}

// The ASCII white space of the web platform: what sniffing skips before a
// text pattern, and what separates the tokens of a policy as browsers read it.
bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool at(std::string_view body, std::size_t offset, std::string_view signature) {
  // The size test also keeps substr from throwing when the offset lies past the end, as 257 does
  // for a short body.
  return body.size() >= offset + signature.size() &&
         body.substr(offset, signature.size()) == signature;
}

// Text formats, tested after leading white space.
std::optional<std::string_view> sniff_text(std::string_view body) {
  static constexpr std::array html_patterns{"<!DOCTYPE HTML"sv,
                                            "<HTML"sv,
                                            "<HEAD"sv,
                                            "<SCRIPT"sv,
                                            "<IFRAME"sv,
                                            "<H1"sv,
                                            "<DIV"sv,
                                            "<FONT"sv,
                                            "<TABLE"sv,
                                            "<A"sv,
                                            "<STYLE"sv,
                                            "<TITLE"sv,
                                            "<B"sv,
                                            "<BODY"sv,
                                            "<BR"sv,
                                            "<P"sv,
                                            "<!--"sv};

  std::size_t start = 0;
  while (start < body.size() && is_ascii_space(body[start])) {
    ++start;
  }
  const std::string_view text = body.substr(start);
  for (std::string_view pattern : html_patterns) {
    // The strict size test guarantees a byte after the pattern to look at. Requiring a space or
    // ">" there keeps "<B" from claiming "<BLOCKQUOTE>", and lets "<BODY>" pass on to its own
    // pattern.
    if (text.size() > pattern.size() && starts_with_ascii_nocase(text, pattern) &&
        (text[pattern.size()] == ' ' || text[pattern.size()] == '>')) {
      return "text/html";
    }
  }
  // From here on the comparison is exact, letter case included, but still made after the skipped
  // white space.
  if (text.starts_with("<?xml")) {
    return "text/xml";
  }
  if (text.starts_with("%PDF-")) {
    return "application/pdf";
  }
  if (text.starts_with("%!PS-Adobe-")) {
    return "application/postscript";
  }
  return std::nullopt;
}

// ISO base media files: the brand after "ftyp" tells images from audio and
// video.
std::optional<std::string_view> iso_media_type(std::string_view b) {
  // The matched signature proves only eight bytes, so the brand may be cut short. Returning
  // nothing lets sniff_binary go on to the later rows.
  if (b.size() < 12) {
    return std::nullopt;
  }
  const std::string_view brand = b.substr(8, 4);
  if (brand == "avif"sv || brand == "avis"sv) {
    return "image/avif";
  }
  if (brand == "heic"sv || brand == "heix"sv || brand == "mif1"sv) {
    return "image/heif";
  }
  if (brand == "M4A "sv) {
    return "audio/mp4";
  }
  if (brand == "qt  "sv) {
    return "video/quicktime";
  }
  if (brand.starts_with("3g"sv)) {
    return "video/3gpp";
  }
  // Any other brand, "isom" for example, counts as MP4 video.
  return "video/mp4";
}

// bzip2 streams name their block size as a digit after "BZh".
std::optional<std::string_view> bzip2_type(std::string_view b) {
  // Index 3 exists because the row has already matched six bytes from offset 4, so the body has at
  // least ten.
  if (b[3] >= '1' && b[3] <= '9') {
    return "application/x-bzip2";
  }
  return std::nullopt;
}

// One binary signature: bytes at an offset, optionally more bytes at a second
// offset. A row with `decide` leaves the type (or no type) to it.
struct Signature {
  std::size_t offset;
  std::string_view bytes;
  // Read only when `also` is not empty. "RIFF" needs it: the bytes at offset 8 tell WebP, WAV and
  // AVI apart.
  std::size_t also_offset;
  std::string_view also;
  std::string_view type;
  std::optional<std::string_view> (*decide)(std::string_view) = nullptr;
};

// The first row that matches wins, so the order matters where signatures
// overlap (an icon's header before a media file's "ftyp" at offset 4).
// clang-format off
constexpr Signature kSignatures[] = {
    // Images.
    {0, "\x89PNG\r\n\x1a\n"sv, 0, {}, "image/png"},
    {0, "\xff\xd8\xff"sv, 0, {}, "image/jpeg"},
    {0, "GIF87a"sv, 0, {}, "image/gif"},
    {0, "GIF89a"sv, 0, {}, "image/gif"},
    {0, "RIFF"sv, 8, "WEBPVP"sv, "image/webp"},
    {0, "\x00\x00\x01\x00"sv, 0, {}, "image/vnd.microsoft.icon"},
    {0, "\x00\x00\x02\x00"sv, 0, {}, "image/vnd.microsoft.icon"},
    {0, "BM"sv, 0, {}, "image/bmp"},
    {0, "II*\x00"sv, 0, {}, "image/tiff"},
    {0, "MM\x00*"sv, 0, {}, "image/tiff"},
    {0, "\xff\x0a"sv, 0, {}, "image/jxl"},
    {0, "\x00\x00\x00\x0cJXL \r\n\x87\n"sv, 0, {}, "image/jxl"},
    {0, "8BPS"sv, 0, {}, "image/vnd.adobe.photoshop"},
    {4, "ftyp"sv, 0, {}, {}, iso_media_type},
    // Audio and video.
    {0, "\x1a\x45\xdf\xa3"sv, 0, {}, "video/webm"},
    {0, "RIFF"sv, 8, "WAVE"sv, "audio/wav"},
    {0, "RIFF"sv, 8, "AVI "sv, "video/x-msvideo"},
    {0, "FORM"sv, 8, "AIFF"sv, "audio/aiff"},
    {0, "ID3"sv, 0, {}, "audio/mpeg"},
    {0, "OggS\x00"sv, 0, {}, "application/ogg"},
    {0, "fLaC"sv, 0, {}, "audio/flac"},
    {0, "MThd\x00\x00\x00\x06"sv, 0, {}, "audio/midi"},
    // Archives and compressed data.
    {0, "PK\x03\x04"sv, 0, {}, "application/zip"},
    {0, "\x1f\x8b\x08"sv, 0, {}, "application/gzip"},
    {0, "Rar!\x1a\x07"sv, 0, {}, "application/vnd.rar"},
    {0, "7z\xbc\xaf\x27\x1c"sv, 0, {}, "application/x-7z-compressed"},
    {0, "\xfd" "7zXZ\x00"sv, 0, {}, "application/x-xz"},
    {0, "\x28\xb5\x2f\xfd"sv, 0, {}, "application/zstd"},
    {0, "BZh"sv, 4, "\x31\x41\x59\x26\x53\x59"sv, {}, bzip2_type},
    {257, "ustar"sv, 0, {}, "application/x-tar"},
    {0, "\x00" "asm"sv, 0, {}, "application/wasm"},
    // Fonts.
    {0, "wOFF"sv, 0, {}, "font/woff"},
    {0, "wOF2"sv, 0, {}, "font/woff2"},
    {0, "OTTO"sv, 0, {}, "font/otf"},
    {0, "\x00\x01\x00\x00"sv, 0, {}, "font/ttf"},
    {0, "ttcf"sv, 0, {}, "font/collection"},
    // Documents.
    {0, "{\\rtf"sv, 0, {}, "application/rtf"},
    {0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, 0, {}, "application/x-ole-storage"},
    {0, "SQLite format 3\x00"sv, 0, {}, "application/vnd.sqlite3"},
};
// clang-format on

std::optional<std::string_view> sniff_binary(std::string_view b) {
  for (const Signature &row : kSignatures) {
    if (!at(b, row.offset, row.bytes) || (!row.also.empty() && !at(b, row.also_offset, row.also))) {
      continue;
    }
    if (!row.decide) {
      return row.type;
    }
    // A row whose function gives no type does not end the search; the later rows still get their
    // turn.
    if (std::optional<std::string_view> type = row.decide(b)) {
      return type;
    }
  }
  return std::nullopt;
}

} // namespace

std::string request_path(std::string_view url, std::string_view origin) {
  // The cut is made before decoding, so an escaped "%3F" stays part of the file name instead of
  // starting a query.
  const std::size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) {
    url = url.substr(0, cut);
  }

  // The origin must end where the URL's host ends: "morvane://localhost.x/"
  // and "morvane://localhost:8080/" are other origins.
  std::string_view path;
  // The size test guards the index after it. A URL of another origin leaves the path empty and so
  // ends up as "index.html".
  if (url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/')) {
    path = url.substr(origin.size());
  }
  // Only one slash goes: "/docs/" becomes "docs", for which AssetServer can then try "docs.html"
  // and "docs/index.html".
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }

  // The leading "/" goes before the emptiness test, so that "//" asks for
  // the index page too and the path is never empty.
  std::string decoded = utf8_lossy(percent_decode(path));
  if (!decoded.empty() && decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  if (decoded.empty()) {
    return "index.html";
  }
  return decoded;
}

// Rebuilds the path from its segments, dropping empty and "." ones and putting one "/" before each
// that is left: "a//./b\c/" becomes "/a/b/c". A ".." is kept as an ordinary name, since the key is
// compared with the table's keys and not resolved against folders.
std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The "<=" allows a last round on an empty rest, as after a trailing slash; `start` then passes
  // the size and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

// Copies valid UTF-8 unchanged and writes one U+FFFD for each invalid sequence, so the result is
// always valid and may be longer than the input: a lone 0xff becomes three bytes.
std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xef\xbf\xbd";
  std::string out;
  out.reserve(bytes.size());

  // Valid bytes are not copied one by one: [run, i) is the valid stretch not
  // yet written, appended whole when an invalid sequence or the end is reached.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII eight bytes at a time: pages are mostly ASCII.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      // memcpy reads the word at any alignment. The mask tests the top bit of each of the eight
      // bytes, so byte order does not matter.
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) != 0) {
        // `i` stays at the start of this word; the code below steps through its ASCII bytes to the
        // one that is not.
        break;
      }
      i += 8;
    }
    if (i >= bytes.size()) {
      break;
    }
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }

    int needed = 0;
    // These bounds apply to the first continuation byte only; some lead bytes narrow them below.
    unsigned char lower = 0x80;
    unsigned char upper = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      needed = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      needed = 2;
      if (lead == 0xe0) {
        lower = 0xa0; // no overlong forms
      } else if (lead == 0xed) {
        upper = 0x9f; // no surrogates
      }
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      needed = 3;
      if (lead == 0xf0) {
        lower = 0x90; // no overlong forms
      } else if (lead == 0xf4) {
        upper = 0x8f; // nothing above U+10FFFF
      }
    } else {
      // Bytes 0x80 to 0xc1 and 0xf5 to 0xff cannot start a sequence, so each is replaced alone.
      out.append(bytes.substr(run, i - run));
      out += replacement;
      run = ++i;
      continue;
    }

    // For 0xe2 0x82 "A" the loop accepts 0x82 and stops at "A" with one of two bytes seen: the
    // pair becomes one replacement and "A" is kept.
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[j]);
      if (next < lower || next > upper) {
        break;
      }
      // Later continuation bytes may use the full range again.
      lower = 0x80;
      upper = 0xbf;
      ++j;
      ++seen;
    }
    if (seen != needed) {
      // The lead byte and the continuation bytes that fitted so far form one
      // invalid sequence; decoding resumes at the byte that broke it.
      out.append(bytes.substr(run, i - run));
      out += replacement;
      run = j;
    }
    i = j;
  }
  // Writes the last valid stretch; for wholly valid input `run` is still 0 and this one append
  // copies everything.
  out.append(bytes.substr(run));
  return out;
}

std::optional<std::string_view> sniff_content_type(std::string_view body) {
  if (auto type = sniff_text(body)) {
    return type;
  }
  if (body.starts_with("#!"sv)) {
    return "text/x-shellscript";
  }
  return sniff_binary(body);
}

std::string_view extension_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> table{{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};

  const std::size_t dot = path.rfind('.');
  // Without a dot the whole path is taken as the extension, so "css" gives "text/css".
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const auto &[name, type] : table) {
    if (name.size() == extension.size() && starts_with_ascii_nocase(extension, name)) {
      return type;
    }
  }
  // Also reached by a known binary extension that is not in the table, such as "png", when its
  // bytes matched no signature.
  return "text/html";
}

// What the bytes say outranks the extension: a body starting with "%PDF-" is a PDF even as
// "a.txt". SVG is left out because a file opening with "<?xml" would be reported as "text/xml".
std::string_view content_type(std::string_view body, std::string_view path) {
  if (!ends_with_nocase(path, ".svg")) {
    const std::optional<std::string_view> sniffed = sniff_content_type(body);
    if (sniffed && *sniffed != "text/plain") {
      return *sniffed;
    }
  }
  return extension_content_type(path);
}

// The pointer leads into the vector, so it must not be used after directives have been added or
// removed.
Directive *find_directive(std::vector<Directive> &directives, std::string_view name) {
  for (Directive &directive : directives) {
    if (equals_nocase(directive.name, name)) {
      return &directive;
    }
  }
  return nullptr;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;

  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) {
      end = policy.size();
    }
    std::string_view piece = policy.substr(start, end - start);
    // Advanced before the emptiness test, so that `continue` moves past an empty piece, as in
    // "a;;b", instead of repeating it.
    start = end + 1;

    while (!piece.empty() && is_ascii_space(piece.front())) {
      piece.remove_prefix(1);
    }
    while (!piece.empty() && is_ascii_space(piece.back())) {
      piece.remove_suffix(1);
    }
    if (piece.empty()) {
      continue;
    }

    // Every white space character ends a token, so two in a row leave an
    // empty source; the first token is the name.
    Directive directive;
    std::size_t token_start = 0;
    bool is_name = true;
    // Runs one step past the end so that the last token is closed too: "script-src 'self'" yields
    // its name at i = 10 and its source at i = 17.
    for (std::size_t i = 0; i <= piece.size(); ++i) {
      if (i < piece.size() && !is_ascii_space(piece[i])) {
        continue;
      }
      std::string token(piece.substr(token_start, i - token_start));
      if (is_name) {
        directive.name = std::move(token);
        is_name = false;
      } else {
        directive.sources.push_back(std::move(token));
      }
      token_start = i + 1;
    }

    // A repeated name keeps the place and spelling of the first but takes the later sources:
    // "img-src a; IMG-SRC b" becomes "img-src b".
    if (Directive *existing = find_directive(directives, directive.name)) {
      existing->sources = std::move(directive.sources);
    } else {
      directives.push_back(std::move(directive));
    }
  }
  return directives;
}

// Joins what parse_policy split. An empty source still gets its space, so doubled spaces between
// sources survive the round trip, while a directive without sources is just its name.
std::string format_policy(const std::vector<Directive> &directives) {
  std::string text;
  for (const Directive &directive : directives) {
    if (!text.empty()) {
      text += "; ";
    }
    text += directive.name;
    for (const std::string &source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

// Eight random bytes written as an unsigned decimal number of at most 20 digits. Having only
// digits, it needs no escaping in the page or in a "'nonce-...'" source.
std::string make_nonce() {
  std::array<unsigned char, 8> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A call may fill only part of the request, so each round asks for the remaining bytes.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      // A signal only interrupted the call, so it is repeated. Any other failure throws, which
      // AssetServer::serve turns into an error result.
      if (errno == EINTR) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }

  std::uint64_t value = 0;
  // Goes from the last byte to the first, which leaves bytes[0] lowest: 0x01, 0x02 and six zeros
  // give 0x0201, or 513.
  for (std::size_t i = bytes.size(); i-- > 0;) {
    value = (value << 8) | bytes[i];
  }
  return std::to_string(value);
}

} // namespace morvane::serving
