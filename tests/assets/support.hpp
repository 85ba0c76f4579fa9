// Helpers of the asset tests: reading files, SHA-256 sources computed with
// GLib, and asset tables built by hand from literal contents.
#pragma once

#include "assets/asset_table.hpp"

#include <brotli/encode.h>
#include <glib.h>

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::test {

// Takes the length GLib reports instead of stopping at a zero byte, so binary assets come back
// whole. A failed read throws with the path; the null error argument means GLib's own reason is
// not collected.
inline std::string read_file(const std::string &path) {
  gchar *contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
    throw std::runtime_error("cannot read " + path);
  }
  std::string bytes(contents, length);
  // The string holds its own copy by now, so GLib's buffer can be released.
  g_free(contents);
  return bytes;
}

// `token` must not be empty: an empty one is found at every position and the loop would not end.
inline std::string replace_all(std::string text, std::string_view token, std::string_view value) {
  // The search resumes behind the inserted value, so a value that contains the token is not
  // expanded again: replacing "a" by "aa" in "a-a" gives "aa-aa".
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
inline std::string sha256_source(std::string_view bytes) {
  GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar *>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  // In and out: the buffer's capacity on the way in, the digest's length (32) on the way out.
  gsize size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &size);
  g_checksum_free(checksum);
  gchar *base64 = g_base64_encode(digest, size);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

inline std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // Holds the room available before the call and the compressed length after it, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             text.size(), reinterpret_cast<const std::uint8_t *>(text.data()),
                             &size, reinterpret_cast<std::uint8_t *>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Builds an AssetTable over storage that it owns; keep the builder alive as
// long as the table is used, and add nothing after table().
class TableBuilder {
public:
  TableBuilder &file(std::string_view key, std::string_view content) {
    return raw(key, brotli(content));
  }

  // Stores `bytes` as the entry's compressed data, as they are.
  TableBuilder &raw(std::string_view key, std::string_view bytes) {
    // The entry's span points into these strings. A deque does not move its elements when more are
    // appended, so earlier entries stay valid.
    const std::string &k = strings_.emplace_back(key);
    const std::string &b = strings_.emplace_back(bytes);
    entries_.push_back({k, std::span(reinterpret_cast<const unsigned char *>(b.data()), b.size())});
    return *this;
  }

  TableBuilder &global_hash(CspHashKind kind, std::string_view source) {
    globals_.push_back({kind, strings_.emplace_back(source)});
    return *this;
  }

  TableBuilder &page_hash(std::string_view key, CspHashKind kind, std::string_view source) {
    // The first hash for a key creates its list; later ones append to it, so a page may have
    // several.
    pages_[std::string(key)].push_back({kind, strings_.emplace_back(source)});
    return *this;
  }

  AssetTable table() {
    // Cleared first so that a second call does not list each page twice. Pages come out in key
    // order, from the map.
    page_list_.clear();
    for (const auto &[key, hashes] : pages_) {
      page_list_.push_back({key, hashes});
    }
    return AssetTable(entries_, globals_, page_list_);
  }

private:
  std::deque<std::string> strings_;
  std::vector<AssetEntry> entries_;
  std::vector<CspHash> globals_;
  std::map<std::string, std::vector<CspHash>> pages_;
  std::vector<PageHashes> page_list_;
};

} // namespace morvane::test
