/*
 * Parses compiled Windows resource files, and the version blocks inside them, into plain
 * structures. A bounds-checked cursor moves forward through the bytes, and the entry and block
 * readers share it by reference, so each starts where the last one stopped. Version blocks nest,
 * so their reader calls itself for children. Malformed input ends in a ResError instead of a
 * partial result.
 */
#include "res_reader.hpp"

namespace icon_tests {
namespace {

// Keeps at_ no greater than the size of the bytes, which is what stops left() from wrapping. It
// does not own the bytes, so they must outlive it.
class Cursor {
public:
  Cursor(std::span<const unsigned char> bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  std::size_t at() const { return at_; }
  std::size_t left() const { return bytes_.size() - at_; }

  std::uint16_t u16() {
    need(2);
    // Low byte first: 0x34 0x12 gives 0x1234.
    const auto v = static_cast<std::uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return v;
  }
  std::uint32_t u32() {
    // The low half is read in a statement of its own because the operands of | have no fixed
    // evaluation order.
    const std::uint32_t low = u16();
    return low | static_cast<std::uint32_t>(u16()) << 16;
  }
  std::u16string wide_string() {
    std::u16string text;
    for (char16_t c = u16(); c != 0; c = u16())
      text += c;
    return text;
  }
  // A type or name field: 0xFFFF then a number, or a NUL-terminated string.
  ResId id() {
    need(2);
    // Only peeks at first, so that a string's opening character is still there for wide_string()
    // to read.
    if (bytes_[at_] == 0xff && bytes_[at_ + 1] == 0xff) {
      at_ += 2;
      return {true, u16(), {}};
    }
    return {false, 0, wide_string()};
  }
  std::vector<unsigned char> take(std::size_t n) {
    need(n);
    std::vector<unsigned char> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                   bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return out;
  }
  // Skips to the next multiple of four from `base`.
  void align(std::size_t base) {
    // The outer % 4 turns a pad of 4 into 0 at an aligned position: offset 10 from base skips 2
    // bytes, offset 12 none.
    const std::size_t pad = (4 - (at_ - base) % 4) % 4;
    need(pad);
    at_ += pad;
  }

private:
  void need(std::size_t n) const {
    // Compares with what is left rather than adding n to at_, which could overflow for a huge n.
    if (left() < n)
      throw ResError("unexpected end of data at offset " + std::to_string(at_));
  }

  std::span<const unsigned char> bytes_;
  std::size_t at_;
};

Resource read_entry(Cursor &in) {
  const std::size_t start = in.at();
  Resource r;
  const std::uint32_t data_size = in.u32();
  const std::uint32_t header_size = in.u32();
  r.type = in.id();
  r.name = in.id();
  in.align(0);
  r.data_version = in.u32();
  r.memory_flags = in.u16();
  r.language = in.u16();
  r.version = in.u32();
  r.characteristics = in.u32();
  // With numeric type and name the header is 32 bytes; names as strings make it longer.
  if (in.at() - start != header_size)
    throw ResError("header size field " + std::to_string(header_size) + " disagrees with the " +
                   std::to_string(in.at() - start) + " bytes of the header at " +
                   std::to_string(start));
  r.data = in.take(data_size);
  // The last entry may end without padding.
  if (in.left() > 0)
    in.align(0);
  return r;
}

VersionBlock read_block(Cursor &in, std::size_t base) {
  const std::size_t start = in.at();
  const std::uint16_t length = in.u16();
  // Six bytes are the three 16-bit fields; the 2 restores the length field already consumed. The
  // minimum also guarantees that each nested call advances.
  if (length < 6 || in.left() + 2 < length)
    throw ResError("version block at " + std::to_string(start) + " has a bad length");
  const std::size_t end = start + length;
  VersionBlock block;
  block.value_length = in.u16();
  block.type = in.u16();
  block.key = in.wide_string();
  in.align(base);
  // Type 1 is text, whose length counts 16-bit units: 6 means 12 bytes. Otherwise it counts bytes.
  const std::size_t value_bytes = block.type == 1 ? block.value_length * 2u : block.value_length;
  // The key may already have run past end; std::min makes the room 0 then, instead of wrapping.
  if (value_bytes > end - std::min(end, in.at()))
    throw ResError("value of block " + narrow(block.key) + " runs past its block");
  block.value = in.take(value_bytes);
  if (in.at() < end)
    in.align(base);
  while (in.at() < end)
    block.children.push_back(read_block(in, base));
  if (in.at() != end)
    throw ResError("children of block " + narrow(block.key) + " overrun it");
  return block;
}

} // namespace

std::string to_string(const ResId &id) {
  return id.numeric ? std::to_string(id.number) : "\"" + narrow(id.name) + "\"";
}

std::string narrow(const std::u16string &text) {
  std::string out;
  // Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
  for (char16_t c : text)
    out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::vector<Resource> read_res(std::span<const unsigned char> file) {
  Cursor in(file, 0);
  // The opening entry is checked but not returned. An empty file already throws while it is read.
  const Resource marker = read_entry(in);
  if (!marker.data.empty() || marker.type != ResId{true, 0, {}} ||
      marker.name != ResId{true, 0, {}} || marker.language != 0)
    throw ResError("the file does not open with the empty 32-bit resource entry");
  std::vector<Resource> resources;
  while (in.left() > 0)
    resources.push_back(read_entry(in));
  return resources;
}

VersionBlock read_version_block(std::span<const unsigned char> resource) {
  Cursor in(resource, 0);
  VersionBlock root = read_block(in, 0);
  if (in.left() > 0)
    throw ResError(std::to_string(in.left()) + " bytes follow the version block");
  return root;
}

std::u16string text_value(const VersionBlock &block) {
  std::u16string text;
  // Written as i + 1 so that an empty value does not underflow; an odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < block.value.size(); i += 2)
    text += static_cast<char16_t>(block.value[i] | block.value[i + 1] << 8);
  if (text.empty() || text.back() != u'\0')
    throw ResError("text value of " + narrow(block.key) + " is not NUL-terminated");
  // Drops just one terminator, so earlier NULs stay in the text.
  text.pop_back();
  return text;
}

} // namespace icon_tests
