// What the asset server does to an asset's bytes, on arbitrary bytes and an
// arbitrary requested path:
// - decompression: a table entry holding the bytes gives exactly what one
//   call of the Brotli decoder into a large buffer gives (the table grows its
//   buffer step by step), and counts as missing when the stream is broken,
//   truncated or followed by more bytes;
// - UTF-8 repair: the result is UTF-8, keeps valid text as it is, keeps the
//   valid start of any text, and repairing twice changes nothing;
// - content type: never depends on the ASCII case of the path, and a path
//   ending in ".svg" is always sent as SVG.
#include "assets/asset_table.hpp"
#include "assets/serving.hpp"
#include "checks.hpp"

#include <brotli/decode.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::shown;

// Larger outputs are not compared: a few bytes of Brotli can ask for many
// megabytes, and the table's entries are small.
constexpr std::size_t max_output = std::size_t{1} << 20;

struct DecoderDeleter {
  void operator()(BrotliDecoderState *state) const { BrotliDecoderDestroyInstance(state); }
};

enum class Reference { Decoded, Corrupt, TooLarge };

// One call of the streaming decoder with all of the input and a buffer of
// max_output bytes.
Reference decode_at_once(std::string_view input, std::string &output) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  FUZZ_CHECK(state != nullptr, "the reference decoder starts");
  static std::vector<std::uint8_t> buffer(max_output);
  const auto *next_in = reinterpret_cast<const std::uint8_t *>(input.data());
  std::size_t available_in = input.size();
  std::uint8_t *next_out = buffer.data();
  std::size_t available_out = buffer.size();
  const BrotliDecoderResult result = BrotliDecoderDecompressStream(
      state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  switch (result) {
  case BROTLI_DECODER_RESULT_SUCCESS:
    if (available_in != 0) {
      return Reference::Corrupt;
    }
    output.assign(reinterpret_cast<const char *>(buffer.data()), buffer.size() - available_out);
    return Reference::Decoded;
  case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
    return Reference::TooLarge;
  default:
    return Reference::Corrupt;
  }
}

void check_decompression(std::string_view bytes) {
  std::string expected;
  const Reference reference = decode_at_once(bytes, expected);
  if (reference == Reference::TooLarge) {
    return;
  }
  const morvane::AssetEntry entry{
      "/x", std::span(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size())};
  const morvane::AssetTable table(std::span(&entry, 1), {}, {});
  const std::optional<std::string> got = table.get("/x");
  if (reference == Reference::Corrupt) {
    FUZZ_CHECK(!got.has_value(), "a broken, truncated or overlong stream is a missing entry");
  } else {
    FUZZ_CHECK(got == expected, "an entry decompresses to what the decoder makes of it at once");
  }
}

void check_repair(std::string_view bytes) {
  const std::string repaired = morvane::serving::utf8_lossy(bytes);
  FUZZ_CHECK(fuzz::valid_utf8(repaired), "repaired text is UTF-8", shown(bytes));
  FUZZ_CHECK(morvane::serving::utf8_lossy(repaired) == repaired, "repairing twice changes nothing",
             shown(bytes));
  if (fuzz::valid_utf8(bytes)) {
    FUZZ_CHECK(repaired == bytes, "valid text is kept as it is", shown(bytes));
  }
  FUZZ_CHECK(
      std::string_view(repaired).starts_with(bytes.substr(0, fuzz::valid_utf8_prefix(bytes))),
      "the valid start of the text is kept", shown(bytes));
}

void check_type(std::string_view body, std::string_view path) {
  const std::string_view type = morvane::serving::content_type(body, path);
  FUZZ_CHECK(!type.empty() && type.find('/') != std::string_view::npos &&
                 type.find_first_of("; ") == std::string_view::npos,
             "the type is a bare MIME type", std::string(type));
  FUZZ_CHECK(morvane::serving::content_type(body, fuzz::ascii_lower(path)) == type &&
                 morvane::serving::content_type(body, fuzz::ascii_upper(path)) == type,
             "the type does not depend on the case of the path", shown(path));
  if (fuzz::ends_with_nocase(path, ".svg")) {
    FUZZ_CHECK(type == "image/svg+xml", "a path ending in .svg is sent as SVG", shown(path));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string path = provider.ConsumeRandomLengthString(64);
  const std::string bytes = provider.ConsumeRemainingBytesAsString();
  check_decompression(bytes);
  check_repair(bytes);
  check_type(bytes, path);
  return 0;
}
