#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace morvane {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState *state) const { BrotliDecoderDestroyInstance(state); }
};

// Decompresses one stored entry. The output buffer starts at the compressed
// size and doubles whenever the decoder asks for more room. Anything but a
// complete stream that uses up all of the input (an error, a truncated
// stream, trailing bytes) is treated as corrupt.
std::optional<std::string> brotli_decode(std::span<const unsigned char> input) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) {
    return std::nullopt;
  }

  std::string output(std::max<std::size_t>(input.size(), 64), '\0');
  const std::uint8_t *next_in = input.data();
  std::size_t available_in = input.size();
  std::size_t produced = 0;

  for (;;) {
    std::uint8_t *next_out = reinterpret_cast<std::uint8_t *>(output.data()) + produced;
    std::size_t available_out = output.size() - produced;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = output.size() - available_out;

    switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      if (available_in != 0) {
        return std::nullopt;
      }
      output.resize(produced);
      return output;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      output.resize(output.size() * 2);
      break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
    case BROTLI_DECODER_RESULT_ERROR:
    default:
      return std::nullopt;
    }
  }
}

} // namespace

std::optional<std::string> AssetTable::get(std::string_view key) const {
  for (const AssetEntry &entry : entries_) {
    if (entry.key == key) {
      return brotli_decode(entry.brotli);
    }
  }
  return std::nullopt;
}

std::vector<CspHash> AssetTable::csp_hashes(std::string_view key) const {
  std::vector<CspHash> hashes(global_hashes_.begin(), global_hashes_.end());
  for (const PageHashes &page : page_hashes_) {
    if (page.key == key) {
      hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
      break;
    }
  }
  return hashes;
}

} // namespace morvane
