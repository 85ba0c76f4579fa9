// The front-end files compiled into the executable, Brotli-compressed, with the
// content-security-policy hash lists the build computed for them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Which directive of the served policy a stored hash belongs to.
enum class CspHashKind { Script, Style };

struct CspHash {
  CspHashKind kind;
  // A complete source expression: "'sha256-" + Base64(SHA-256) + "'" (53 characters).
  std::string_view source;
};

struct AssetEntry {
  std::string_view key;                  // "/index.html": relative path with one leading "/"
  std::span<const unsigned char> brotli; // the file's bytes, Brotli-compressed
};

struct PageHashes {
  std::string_view key;            // an HTML key of the table
  std::span<const CspHash> hashes; // in table order
};

// Immutable view over read-only data; copying it copies three spans.
class AssetTable {
public:
  AssetTable() = default;
  AssetTable(std::span<const AssetEntry> entries, std::span<const CspHash> global_hashes,
             std::span<const PageHashes> page_hashes)
      : entries_(entries), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

  // The decompressed bytes of `key`, or nothing when the key is absent or its
  // stored bytes do not decompress (corrupt data counts as a missing entry).
  std::optional<std::string> get(std::string_view key) const;

  // The global hashes in table order, followed by those of the page `key`.
  std::vector<CspHash> csp_hashes(std::string_view key) const;

  std::span<const AssetEntry> entries() const { return entries_; }

private:
  std::span<const AssetEntry> entries_;
  std::span<const CspHash> global_hashes_;
  std::span<const PageHashes> page_hashes_;
};

// The table the build packed from the front-end folder (generated source).
AssetTable embedded_asset_table();

} // namespace morvane
