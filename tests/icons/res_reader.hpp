// A reader of compiled Windows resource files (.res) and of the version
// information block, for the tests.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace icon_tests {

struct ResError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A resource type or name: a number, or a string (kept as UTF-16 code units).
struct ResId {
  bool numeric = true;
  std::uint16_t number = 0;
  std::u16string name;

  friend bool operator==(const ResId &, const ResId &) = default;
};

std::string to_string(const ResId &id);

struct Resource {
  ResId type;
  ResId name;
  std::uint32_t data_version = 0;
  std::uint16_t memory_flags = 0;
  std::uint16_t language = 0;
  std::uint32_t version = 0;
  std::uint32_t characteristics = 0;
  std::vector<unsigned char> data;
};

// The resources of a .res file in file order. The file must open with the
// empty entry that marks a 32-bit resource file; that entry is checked and
// left out. Throws ResError on anything malformed.
std::vector<Resource> read_res(std::span<const unsigned char> file);

// One block of a version resource: length, value length, type, key, value and
// children, with DWORD alignment taken from the start of the resource.
struct VersionBlock {
  std::u16string key;
  std::uint16_t type = 0;         // 1 text, 0 binary
  std::uint16_t value_length = 0; // as stored: characters for text, bytes for binary
  std::vector<unsigned char> value;
  std::vector<VersionBlock> children;
};

// Parses a whole RT_VERSION resource; throws ResError when a length is off.
VersionBlock read_version_block(std::span<const unsigned char> resource);

// The UTF-16 text of a text value, without its terminating NUL; throws when
// the value is not NUL-terminated.
std::u16string text_value(const VersionBlock &block);

std::string narrow(const std::u16string &text); // ASCII only; others become '?'

} // namespace icon_tests
