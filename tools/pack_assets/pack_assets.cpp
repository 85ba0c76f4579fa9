// morvane-pack-assets: packs every file of a front-end folder into a C++
// source that defines the AssetTable of the executable.
//
//   morvane-pack-assets --output FILE [--function NAME]
//                       [--replace TOKEN VALUE]... FRONTEND_DIR
//
// Each file becomes an entry keyed by its path relative to the folder (with
// "/" separators and one leading "/"), its bytes Brotli-compressed at
// quality 11. Before compressing and hashing, every TOKEN in a file is
// replaced by its VALUE (build settings such as the CRM host). The content
// security policy hashes are computed on those final bytes:
//   - global: the SHA-256 of the whole of "/config.js", kind script;
//   - per HTML page: the SHA-256 of the text of each inline script element
//     (one without a src attribute), every byte between the end of its
//     opening tag and "</script", in page order.
// The generated function is morvane::embedded_asset_table() unless --function
// names another (so that a test can link several tables).

#include "packing.hpp"

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using morvane::pack::inline_scripts;
using morvane::pack::replace_all;
using morvane::pack::string_literal;

constexpr std::string_view global_script_key = "/config.js";

struct Options {
  fs::path output;
  fs::path frontend_dir;
  std::string function = "embedded_asset_table";
  std::vector<std::pair<std::string, std::string>> replacements;
};

struct PackedFile {
  std::string key;
  std::string compressed;
  std::vector<std::string> script_hashes; // inline scripts of an HTML page
  std::optional<std::string> file_hash;   // the whole file, for the global list
};

[[noreturn]] void usage_error(const std::string &message) {
  throw std::runtime_error(message + "\nusage: morvane-pack-assets --output FILE "
                                     "[--function NAME] [--replace TOKEN VALUE]... FRONTEND_DIR");
}

bool is_identifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

Options parse_options(int argc, char **argv) {
  Options options;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    auto value = [&](std::size_t count) {
      if (i + count >= args.size()) {
        usage_error(std::string(arg) + " needs " + std::to_string(count) + " value(s)");
      }
    };
    if (arg == "--output") {
      value(1);
      options.output = args[++i];
    } else if (arg == "--function") {
      value(1);
      options.function = args[++i];
      if (!is_identifier(options.function)) {
        usage_error("not a C++ identifier: " + options.function);
      }
    } else if (arg == "--replace") {
      value(2);
      std::string token(args[i + 1]);
      if (token.empty()) {
        usage_error("--replace needs a non-empty token");
      }
      options.replacements.emplace_back(std::move(token), std::string(args[i + 2]));
      i += 2;
    } else if (arg.starts_with("--")) {
      usage_error("unknown option " + std::string(arg));
    } else if (options.frontend_dir.empty()) {
      options.frontend_dir = arg;
    } else {
      usage_error("more than one front-end folder given");
    }
  }
  if (options.output.empty() || options.frontend_dir.empty()) {
    usage_error("--output and a front-end folder are required");
  }
  return options;
}

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string brotli_compress(const std::string &input) {
  std::string output(BrotliEncoderMaxCompressedSize(input.size()), '\0');
  std::size_t size = output.size();
  if (output.empty() ||
      !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), reinterpret_cast<const std::uint8_t *>(input.data()),
                             &size, reinterpret_cast<std::uint8_t *>(output.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  output.resize(size);
  return output;
}

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string csp_hash_source(std::string_view bytes) {
  GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar *>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize digest_size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &digest_size);
  g_checksum_free(checksum);
  gchar *base64 = g_base64_encode(digest, digest_size);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

std::vector<PackedFile> pack_folder(const Options &options) {
  if (!fs::is_directory(options.frontend_dir)) {
    throw std::runtime_error("not a folder: " + options.frontend_dir.string());
  }
  std::vector<fs::path> files;
  for (const auto &entry : fs::recursive_directory_iterator(options.frontend_dir)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }

  std::vector<PackedFile> packed;
  for (const fs::path &file : files) {
    std::string bytes = read_file(file);
    for (const auto &[token, value] : options.replacements) {
      replace_all(bytes, token, value);
    }
    PackedFile entry;
    entry.key = "/" + fs::relative(file, options.frontend_dir).generic_string();
    if (entry.key.ends_with(".html")) {
      try {
        for (std::string_view script : inline_scripts(bytes)) {
          entry.script_hashes.push_back(csp_hash_source(script));
        }
      } catch (const std::exception &e) {
        throw std::runtime_error(file.string() + ": " + e.what());
      }
    }
    if (entry.key == global_script_key) {
      entry.file_hash = csp_hash_source(bytes);
    }
    entry.compressed = brotli_compress(bytes);
    packed.push_back(std::move(entry));
  }
  std::sort(packed.begin(), packed.end(),
            [](const PackedFile &a, const PackedFile &b) { return a.key < b.key; });
  return packed;
}

std::string view_literal(std::string_view text) {
  return "std::string_view(" + string_literal(text) + ", " + std::to_string(text.size()) + ")";
}

std::string generate_source(const Options &options, const std::vector<PackedFile> &files) {
  std::ostringstream out;
  out << "// Generated by morvane-pack-assets from " << options.frontend_dir.generic_string()
      << ". Do not edit.\n"
      << "#include \"assets/asset_table.hpp\"\n\n"
      << "namespace morvane {\n\nnamespace {\n\n";

  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key << "\n";
    out << "constexpr unsigned char asset_" << i << "[" << files[i].compressed.size() << "] = {";
    for (std::size_t b = 0; b < files[i].compressed.size(); ++b) {
      out << (b % 16 == 0 ? "\n    " : " ")
          << static_cast<unsigned>(static_cast<unsigned char>(files[i].compressed[b])) << ",";
    }
    out << "\n};\n\n";
  }

  if (!files.empty()) {
    out << "constexpr AssetEntry entries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "    {" << view_literal(files[i].key) << ", std::span<const unsigned char>(asset_" << i
          << ")},\n";
    }
    out << "};\n\n";
  }

  const auto global = std::find_if(files.begin(), files.end(),
                                   [](const PackedFile &f) { return f.key == global_script_key; });
  if (global != files.end()) {
    out << "constexpr CspHash global_hashes[] = {\n"
        << "    {CspHashKind::Script, " << view_literal(*global->file_hash) << "},\n"
        << "};\n\n";
  }

  std::vector<std::size_t> pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].key.ends_with(".html") && !files[i].script_hashes.empty()) {
      pages.push_back(i);
      out << "constexpr CspHash page_hashes_" << i << "[] = {\n";
      for (const std::string &hash : files[i].script_hashes) {
        out << "    {CspHashKind::Script, " << view_literal(hash) << "},\n";
      }
      out << "};\n\n";
    }
  }
  if (!pages.empty()) {
    out << "constexpr PageHashes page_hashes[] = {\n";
    for (std::size_t i : pages) {
      out << "    {" << view_literal(files[i].key) << ", std::span<const CspHash>(page_hashes_" << i
          << ")},\n";
    }
    out << "};\n\n";
  }

  out << "} // namespace\n\n"
      << "AssetTable " << options.function << "() {\n"
      << "  return AssetTable(" << (files.empty() ? "std::span<const AssetEntry>()" : "entries")
      << ", " << (global != files.end() ? "global_hashes" : "std::span<const CspHash>()") << ", "
      << (pages.empty() ? "std::span<const PageHashes>()" : "page_hashes") << ");\n"
      << "}\n\n} // namespace morvane\n";
  return out.str();
}

// Writes the whole file under a temporary name first, so that a failed run
// leaves no half-written source behind.
void write_file(const fs::path &path, const std::string &content) {
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path());
  }
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
      throw std::runtime_error("cannot write " + temporary.string());
    }
  }
  fs::rename(temporary, path);
}

} // namespace

int main(int argc, char **argv) {
  try {
    const Options options = parse_options(argc, argv);
    const std::vector<PackedFile> files = pack_folder(options);
    write_file(options.output, generate_source(options, files));
    return EXIT_SUCCESS;
  } catch (const std::exception &e) {
    std::cerr << "morvane-pack-assets: " << e.what() << "\n";
    return EXIT_FAILURE;
  }
}
