// The compiled Windows resources, read back with our own reader: exactly the
// icon group, the version information and the manifest, in US English.

#include "containers.hpp"
#include "res_reader.hpp"
#include "support.hpp"

#include "icon/window_icon_data.hpp"
#include "lib/context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

namespace icon_tests {
namespace {

constexpr std::uint16_t rt_icon = 3;
constexpr std::uint16_t rt_group_icon = 14;
constexpr std::uint16_t rt_version = 16;
constexpr std::uint16_t rt_manifest = 24;
constexpr std::uint16_t en_us = 0x0409;

const std::filesystem::path icons_dir = MORVANE_SOURCE_DIR "/icons";

// The reader itself, on a small file with what the real one lacks: a string
// type, an odd-length name that needs padding, data that needs padding.
TEST(ResReader, ReadsNamedIdsAndPaddingAndRejectsTruncation) {
  std::vector<unsigned char> file = {
      0, 0, 0, 0, 32, 0, 0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff, 0, 0, // empty marker entry
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // data size 3, header size 36, type "AB", name 7, padding
      3, 0, 0, 0, 36, 0, 0, 0, 'A', 0, 'B', 0, 0, 0, 0xff, 0xff, 7, 0, 0, 0,
      // data version, memory flags, language 0x0407, version, characteristics
      0, 0, 0, 0, 0x30, 0x10, 0x07, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z',
      0, // data and padding
      // data size 4, header size 32, type 10, name "N"
      4, 0, 0, 0, 32, 0, 0, 0, 0xff, 0xff, 10, 0, 'N', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0x04, 0, 0,
      0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  const auto resources = read_res(file);
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(to_string(resources[0].type), "\"AB\"");
  EXPECT_EQ(to_string(resources[0].name), "7");
  EXPECT_EQ(resources[0].language, 0x0407);
  EXPECT_EQ(resources[0].data, (std::vector<unsigned char>{'x', 'y', 'z'}));
  EXPECT_EQ(to_string(resources[1].type), "10");
  EXPECT_EQ(to_string(resources[1].name), "\"N\"");
  EXPECT_EQ(resources[1].language, en_us);
  EXPECT_EQ(resources[1].data, (std::vector<unsigned char>{1, 2, 3, 4}));

  file.resize(file.size() - 1);
  EXPECT_THROW(read_res(file), ResError);
}

class ResourceFile : public testing::Test {
protected:
  static void SetUpTestSuite() {
    try {
      resources_ = read_res(read_bytes(MORVANE_RES_FILE));
    } catch (const ResError &e) {
      error_ = e.what();
    }
  }

  void SetUp() override { ASSERT_TRUE(error_.empty()) << MORVANE_RES_FILE << ": " << error_; }

  // The one resource of `type` and numeric `name`; fails the test when there
  // is none or more than one.
  static const Resource *find(std::uint16_t type, std::uint16_t name) {
    const Resource *found = nullptr;
    for (const auto &r : resources_) {
      if (r.type == ResId{true, type, {}} && r.name == ResId{true, name, {}}) {
        EXPECT_EQ(found, nullptr) << "resource " << type << "/" << name << " appears twice";
        found = &r;
      }
    }
    EXPECT_NE(found, nullptr) << "no resource " << type << "/" << name;
    return found;
  }

  static inline std::vector<Resource> resources_;
  static inline std::string error_;
};

TEST_F(ResourceFile, HoldsExactlyTheIconsGroupVersionAndManifestInUsEnglish) {
  std::multiset<std::string> present;
  for (const auto &r : resources_)
    present.insert(to_string(r.type) + "/" + to_string(r.name) + " lang " +
                   std::to_string(r.language));
  const std::multiset<std::string> expected = {
      "3/1 lang 1033", "3/2 lang 1033",      "3/3 lang 1033",  "3/4 lang 1033", "3/5 lang 1033",
      "3/6 lang 1033", "14/32512 lang 1033", "16/1 lang 1033", "24/1 lang 1033"};
  EXPECT_EQ(present, expected);
}

TEST_F(ResourceFile, IconsAreTheImagesOfIconIcoAsPng) {
  const auto ico = read_ico(read_bytes(icons_dir / "icon.ico"));
  ASSERT_EQ(ico.size(), 6u);
  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  for (std::uint16_t id = 1; id <= 6; ++id) {
    SCOPED_TRACE("icon " + std::to_string(id));
    const Resource *icon = find(rt_icon, id);
    if (!icon)
      continue;
    const auto header = read_png_header(icon->data);
    EXPECT_EQ(header.chunk_types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_TRUE(header.crcs_ok);
    EXPECT_EQ(header.width, sizes[id - 1]);
    EXPECT_EQ(header.height, sizes[id - 1]);
    EXPECT_EQ(header.colour_type, 6);
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.interlace, 0);
    EXPECT_TRUE(icon->data == ico[id - 1].image);
  }
}

TEST_F(ResourceFile, FirstIconDecodesToTheCompiledInWindowIcon) {
  const Resource *icon = find(rt_icon, 1);
  ASSERT_NE(icon, nullptr);
  const auto decoded = decode_png(icon->data);
  EXPECT_TRUE(decoded.pixels ==
              std::vector<unsigned char>(std::begin(morvane::default_window_icon_rgba),
                                         std::end(morvane::default_window_icon_rgba)));
}

TEST_F(ResourceFile, GroupDirectoryEntriesByteByByte) {
  const Resource *group = find(rt_group_icon, 32512);
  ASSERT_NE(group, nullptr);
  // Header: reserved 0, type 1 (icon), count 6.
  std::vector<unsigned char> expected = {0, 0, 1, 0, 6, 0};
  // Each entry: width, height (0 stands for 256), colour count, reserved,
  // planes (2 bytes), bit count (2 bytes), bytes in resource (4), image id (2).
  const std::uint8_t sides[] = {32, 16, 24, 48, 64, 0};
  for (std::uint16_t id = 1; id <= 6; ++id) {
    const Resource *icon = find(rt_icon, id);
    const auto bytes = static_cast<std::uint32_t>(icon ? icon->data.size() : 0);
    const std::uint8_t side = sides[id - 1];
    expected.insert(expected.end(),
                    {side, side, 0, 0, 1, 0, 32, 0, static_cast<unsigned char>(bytes),
                     static_cast<unsigned char>(bytes >> 8),
                     static_cast<unsigned char>(bytes >> 16),
                     static_cast<unsigned char>(bytes >> 24), static_cast<unsigned char>(id), 0});
  }
  ASSERT_EQ(group->data.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(static_cast<int>(group->data[i]), static_cast<int>(expected[i]))
        << (i < 6 ? "header" : "entry " + std::to_string((i - 6) / 14 + 1)) << ", byte "
        << (i < 6 ? i : (i - 6) % 14);
  // A reader takes the stored 0 of the last entry as 256.
  EXPECT_EQ(group->data[6 + 5 * 14] == 0 ? 256 : group->data[6 + 5 * 14], 256);
}

class VersionInfo : public ResourceFile {
protected:
  void SetUp() override {
    ResourceFile::SetUp();
    const Resource *version = find(rt_version, 1);
    ASSERT_NE(version, nullptr);
    try {
      root_ = read_version_block(version->data);
    } catch (const ResError &e) {
      FAIL() << e.what();
    }
  }

  static const VersionBlock *child(const VersionBlock &block, const std::u16string &key) {
    for (const auto &c : block.children)
      if (c.key == key)
        return &c;
    return nullptr;
  }

  VersionBlock root_;
};

TEST_F(VersionInfo, FixedPartHasFourPartVersionsAndApplicationFields) {
  EXPECT_EQ(narrow(root_.key), "VS_VERSION_INFO");
  EXPECT_EQ(root_.type, 0);
  ASSERT_EQ(root_.value_length, 52);
  ASSERT_EQ(root_.value.size(), 52u);
  const std::pair<const char *, std::uint32_t> fields[] = {
      {"signature", 0xFEEF04BD},
      {"structure version 1.0", 0x00010000},
      {"file version high (0.1)", 0x00000001},
      {"file version low (0.0)", 0x00000000},
      {"product version high (0.1)", 0x00000001},
      {"product version low (0.0)", 0x00000000},
      {"file flags mask", 0x3F},
      {"file flags", 0},
      {"file OS (NT, Win32)", 0x00040004},
      {"file type (application)", 1},
      {"file subtype", 0},
      {"file date high", 0},
      {"file date low", 0},
  };
  for (std::size_t i = 0; i < std::size(fields); ++i)
    EXPECT_EQ(le32(root_.value, 4 * i), fields[i].second) << fields[i].first;
}

TEST_F(VersionInfo, StringTableHasExactlyTheFiveStrings) {
  ASSERT_EQ(root_.children.size(), 2u) << "StringFileInfo and VarFileInfo, nothing else";
  const VersionBlock *info = child(root_, u"StringFileInfo");
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->children.size(), 1u) << "one string table";
  const VersionBlock &table = info->children.front();
  EXPECT_EQ(narrow(table.key), "000004b0");

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CompanyName", "morvane"},     {"FileDescription", "Morvane CRM"}, {"FileVersion", "0.1.0"},
      {"ProductName", "Morvane CRM"}, {"ProductVersion", "0.1.0"},
  };
  std::vector<std::pair<std::string, std::string>> strings;
  for (const auto &s : table.children) {
    EXPECT_EQ(s.type, 1) << narrow(s.key) << " is text";
    try {
      const auto text = text_value(s);
      EXPECT_EQ(s.value_length, text.size() + 1) << narrow(s.key) << ": characters with the NUL";
      strings.emplace_back(narrow(s.key), narrow(text));
    } catch (const ResError &e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(strings, expected);
  // The build takes the identity from its own settings; the program's record
  // must name the same product and version.
  EXPECT_EQ(std::string(morvane::product_name), "Morvane CRM");
  EXPECT_EQ(std::string(morvane::version_text), "0.1.0");
}

TEST_F(VersionInfo, TranslationIsNeutralLanguageUnicode) {
  const VersionBlock *var_info = child(root_, u"VarFileInfo");
  ASSERT_NE(var_info, nullptr);
  ASSERT_EQ(var_info->children.size(), 1u);
  const VersionBlock &translation = var_info->children.front();
  EXPECT_EQ(narrow(translation.key), "Translation");
  EXPECT_EQ(translation.type, 0);
  EXPECT_EQ(translation.value, (std::vector<unsigned char>{0x00, 0x00, 0xB0, 0x04}));
}

// The start tags of an XML text with their attributes (declaration and
// comments skipped); enough for a manifest.
std::vector<std::pair<std::string, std::map<std::string, std::string>>>
start_tags(const std::string &xml) {
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> tags;
  static const std::regex tag(R"(<([A-Za-z][\w.:-]*)((?:\s+[\w.:-]+\s*=\s*"[^"]*")*)\s*/?>)");
  static const std::regex attribute(R"(([\w.:-]+)\s*=\s*"([^"]*)\")");
  const std::string without_comments = std::regex_replace(xml, std::regex("<!--[\\s\\S]*?-->"), "");
  for (auto it = std::sregex_iterator(without_comments.begin(), without_comments.end(), tag);
       it != std::sregex_iterator(); ++it) {
    std::map<std::string, std::string> attributes;
    const std::string text = (*it)[2];
    for (auto a = std::sregex_iterator(text.begin(), text.end(), attribute);
         a != std::sregex_iterator(); ++a)
      attributes[(*a)[1]] = (*a)[2];
    tags.emplace_back((*it)[1], attributes);
  }
  return tags;
}

TEST_F(ResourceFile, ManifestDeclaresOnlyTheCommonControlsDependency) {
  const Resource *manifest = find(rt_manifest, 1);
  ASSERT_NE(manifest, nullptr);
  const std::string xml(manifest->data.begin(), manifest->data.end());
  const auto tags = start_tags(xml);
  std::vector<std::string> names;
  for (const auto &t : tags)
    names.push_back(t.first);
  EXPECT_EQ(names, (std::vector<std::string>{"assembly", "dependency", "dependentAssembly",
                                             "assemblyIdentity"}))
      << xml;
  ASSERT_EQ(tags.size(), 4u);
  EXPECT_EQ(tags[0].second,
            (std::map<std::string, std::string>{{"xmlns", "urn:schemas-microsoft-com:asm.v1"},
                                                {"manifestVersion", "1.0"}}));
  EXPECT_EQ(tags[3].second,
            (std::map<std::string, std::string>{{"type", "win32"},
                                                {"name", "Microsoft.Windows.Common-Controls"},
                                                {"version", "6.0.0.0"},
                                                {"processorArchitecture", "*"},
                                                {"publicKeyToken", "6595b64144ccf1df"},
                                                {"language", "*"}}));
}

} // namespace
} // namespace icon_tests
