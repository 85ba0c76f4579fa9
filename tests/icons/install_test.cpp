// `cmake --install` into a temporary prefix lays out the Linux desktop
// integration, and the platform's validators accept it.

#include "containers.hpp"
#include "support.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>

namespace icon_tests {
namespace {

namespace fs = std::filesystem;

// Source copies of the icons, used as the reference that installed files are compared with, so the
// source tree must be present when the tests run.
const fs::path icons_dir = MORVANE_SOURCE_DIR "/icons";

// Runs the install once and shares its result: the prefix and the command's outcome are static,
// while each test gets its own fixture object. The tests only read the installed tree, so they can
// run in any order.
class Installed : public testing::Test {
protected:
  // googletest calls this once before the suite's first test. The outcome is stored rather than
  // asserted here, so that SetUp can report it for each test.
  static void SetUpTestSuite() {
    prefix_dir_ = std::make_unique<TempDir>("morvane-install");
    prefix_ = prefix_dir_->path();
    install_ = run(shell_quote(MORVANE_CMAKE_COMMAND) + " --install " +
                   shell_quote(MORVANE_BINARY_DIR) + " --prefix " + shell_quote(prefix_.string()));
  }
  // Releases the directory when the suite ends instead of leaving it to static destruction at
  // program exit.
  static void TearDownTestSuite() { prefix_dir_.reset(); }

  // A fatal failure in SetUp keeps the test body from running, so after a failed install each test
  // shows the command's output rather than misleading missing-file errors.
  void SetUp() override { ASSERT_EQ(install_.status, 0) << install_.output; }

  static inline std::unique_ptr<TempDir> prefix_dir_;
  static inline fs::path prefix_;
  static inline CommandResult install_;
  // Not static: it is derived from prefix_, which is empty until SetUpTestSuite has run. Fixture
  // objects are built after that, so the path is complete by then.
  const fs::path share_ = prefix_ / "share";
};

TEST_F(Installed, DesktopEntryStartsTheShellWithTheAppIcon) {
  const fs::path entry = share_ / "applications" / "com.morvane.crm.desktop";
  GKeyFile *file = g_key_file_new();
  GError *error = nullptr;
  // GLib sets error only on failure, hence the null check in the message.
  ASSERT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error))
      << entry << ": " << (error ? error->message : "");
  // Icon must equal the base name of the installed theme icons, and Exec is a bare name that is
  // looked up on PATH. Renaming the program or the application id means changing these values too.
  const std::pair<const char *, const char *> keys[] = {
      {"Type", "Application"},     {"Name", "Morvane CRM"}, {"Exec", "morvane-crm"},
      {"Icon", "com.morvane.crm"}, {"Terminal", "false"},   {"StartupWMClass", "morvane-crm"}};
  for (auto [key, value] : keys) {
    // Returns a newly allocated string, or null for a missing key. EXPECT_STREQ reports null as a
    // mismatch and g_free accepts it, so an absent key needs no branch of its own.
    char *actual = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
    EXPECT_STREQ(actual, value) << key;
    g_free(actual);
  }
  g_key_file_free(file);
}

TEST_F(Installed, DesktopEntryValidates) {
  const auto result = run("desktop-file-validate " +
                          shell_quote(share_ / "applications" / "com.morvane.crm.desktop"));
  EXPECT_EQ(result.status, 0) << result.output;
  // The validator can print warnings and still exit with 0, so the status alone would let them
  // through.
  EXPECT_EQ(result.output, "") << "no warnings either";
}

TEST_F(Installed, MetainfoValidatesAndNamesTheDesktopEntry) {
  const fs::path metainfo = share_ / "metainfo" / "com.morvane.crm.metainfo.xml";
  // --no-net keeps the validator from checking URLs over the network, so the result does not
  // depend on a connection.
  const auto result = run("appstreamcli validate --no-net " + shell_quote(metainfo));
  EXPECT_EQ(result.status, 0) << result.output;
  const auto bytes = read_bytes(metainfo);
  const std::string xml(bytes.begin(), bytes.end());
  // These are searches of the raw text, not of parsed XML: extra attributes or whitespace inside
  // the elements would fail the test even if the file stayed valid.
  EXPECT_NE(xml.find("<id>com.morvane.crm</id>"), std::string::npos);
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">com.morvane.crm.desktop</launchable>"),
            std::string::npos);
}

TEST_F(Installed, ThemeIconsLieUnderTheirSizes) {
  // Each installed icon is the shipped image of that size, byte for byte.
  const auto ico = read_ico(read_bytes(icons_dir / "icon.ico"));
  std::map<std::uint32_t, std::vector<unsigned char>> shipped;
  // An .ico directory stores the width in one byte, where 0 stands for 256; without the mapping
  // the largest image would be filed under 0.
  for (const auto &e : ico)
    shipped[e.width == 0 ? 256u : e.width] = e.image;
  // The 128-pixel image comes from its own PNG file, as icon.ico holds only 16, 24, 32, 48, 64 and
  // 256.
  shipped[128] = read_bytes(icons_dir / "128x128.png");
  for (std::uint32_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u}) {
    const auto side = std::to_string(size);
    const fs::path icon =
        share_ / "icons" / "hicolor" / (side + "x" + side) / "apps" / "com.morvane.crm.png";
    SCOPED_TRACE(icon.string());
    ASSERT_TRUE(fs::exists(icon));
    const auto bytes = read_bytes(icon);
    const auto header = read_png_header(bytes);
    EXPECT_EQ(header.width, size);
    EXPECT_EQ(header.height, size);
    // If a size were absent from the map, operator[] would insert an empty vector and the
    // comparison would fail.
    EXPECT_TRUE(bytes == shipped[size]);
  }
}

#ifdef MORVANE_HAS_SHELL
// The shell's translations lie where the installed program looks for them
// (the locale folder beside its bin folder), and are catalogues of its domain.
TEST_F(Installed, TranslationsLieInTheLocaleFolder) {
  for (const char *lang : {"de", "fr"}) {
    const fs::path mo = share_ / "locale" / lang / "LC_MESSAGES" / "morvane-crm.mo";
    ASSERT_TRUE(fs::is_regular_file(mo)) << mo;
    // msgunfmt turns the compiled catalogue back into text, so this shows that the file parses and
    // exposes its header, where the Language field is found.
    const auto stats = run("msgunfmt " + shell_quote(mo.string()));
    EXPECT_EQ(stats.status, 0) << stats.output;
    EXPECT_NE(stats.output.find("Language: " + std::string(lang)), std::string::npos) << mo;
  }
}

TEST_F(Installed, ExecutableIsInBin) {
  const fs::path program = prefix_ / "bin" / "morvane-crm";
  ASSERT_TRUE(fs::exists(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
}

// The Debian package carries the same layout under /usr, depends on the
// run-time libraries the executable links and the packages calls need,
// recommends a dictionary, and lets the sandbox start where user namespaces
// need an AppArmor profile.
TEST(DebianPackage, CarriesTheLayoutAndTheLibraryDependencies) {
  // Uses its own output directory and a plain TEST, so it does not depend on the prefix that
  // Installed fills.
  const TempDir out_dir("morvane-deb");
  const fs::path &out = out_dir.path();
  const auto built =
      run(shell_quote(MORVANE_CPACK_COMMAND) + " -G DEB -B " + shell_quote(out) + " --config " +
          shell_quote(std::string(MORVANE_BINARY_DIR) + "/CPackConfig.cmake"));
  ASSERT_EQ(built.status, 0) << built.output;
  // The file name contains the version and the architecture: a version bump must change this line
  // and the Version check below, and a build for another architecture gives another name.
  const fs::path deb = out / "morvane-crm_0.1.0_amd64.deb";
  ASSERT_TRUE(fs::exists(deb)) << built.output;

  // Asked for several fields, dpkg-deb prefixes each value with its name, which the searches below
  // rely on.
  const auto fields = run("dpkg-deb -f " + shell_quote(deb) + " Package Version Depends");
  EXPECT_NE(fields.output.find("Package: morvane-crm\n"), std::string::npos) << fields.output;
  EXPECT_NE(fields.output.find("Version: 0.1.0\n"), std::string::npos) << fields.output;
  // Only the package names are matched, so version constraints in Depends may change freely.
  for (const char *library : {"libgtk-4-1", "libwebkitgtk-6.0-4", "libbrotli1"})
    EXPECT_NE(fields.output.find(library), std::string::npos) << "Depends lacks " << library;
  // Calls run on GStreamer elements no library link brings in.
  for (const char *package : {"gstreamer1.0-plugins-bad", "gstreamer1.0-nice"})
    EXPECT_NE(fields.output.find(package), std::string::npos) << "Depends lacks " << package;
  const auto recommends = run("dpkg-deb -f " + shell_quote(deb) + " Recommends");
  EXPECT_NE(recommends.output.find("gstreamer1.0-pipewire"), std::string::npos)
      << "Recommends lacks gstreamer1.0-pipewire: " << recommends.output;
  // A spelling dictionary is recommended, not required.
  EXPECT_NE(recommends.output.find("hunspell-dictionary"), std::string::npos)
      << "Recommends: " << recommends.output;

  // Each line of the listing ends with the path, so the newline added to the search text stops a
  // longer path from matching.
  const auto contents = run("dpkg-deb -c " + shell_quote(deb));
  for (const char *path :
       {"./usr/bin/morvane-crm", "./usr/share/applications/com.morvane.crm.desktop",
        "./usr/share/metainfo/com.morvane.crm.metainfo.xml",
        "./usr/share/icons/hicolor/32x32/apps/com.morvane.crm.png",
        "./usr/share/icons/hicolor/256x256/apps/com.morvane.crm.png",
        "./usr/share/locale/de/LC_MESSAGES/morvane-crm.mo",
        "./usr/share/locale/fr/LC_MESSAGES/morvane-crm.mo", "./etc/apparmor.d/morvane-crm"})
    EXPECT_NE(contents.output.find(std::string(path) + "\n"), std::string::npos) << path;

  // The AppArmor profile in the form of those for programs embedding
  // WebKitGTK: unconfined, with user namespaces, for the installed executable.
  const auto profile = run("dpkg-deb --fsys-tarfile " + shell_quote(deb) +
                           " | tar -xOf - ./etc/apparmor.d/morvane-crm");
  // A pipeline's status is that of its last command, here tar, which fails when the archive has no
  // such member.
  ASSERT_EQ(profile.status, 0) << profile.output;
  // The newlines in the search texts pin whole lines; the last one also requires the local include
  // to be directly followed by the closing brace.
  for (const char *line : {"abi <abi/4.0>,\n", "include <tunables/global>\n",
                           "\nprofile morvane-crm /usr/bin/morvane-crm flags=(unconfined) {\n",
                           "\n  userns,\n", "\n  include if exists <local/morvane-crm>\n}\n"})
    EXPECT_NE(profile.output.find(line), std::string::npos) << "lacks " << line << profile.output;
  // A configuration file of the package, loaded as it is installed.
  const auto conffiles = run("dpkg-deb -I " + shell_quote(deb) + " conffiles");
  // Compared whole, so a second configuration file in the package would fail here.
  EXPECT_EQ(conffiles.output, "/etc/apparmor.d/morvane-crm\n");
  // The script's text is inspected, not run, so the test neither installs the package nor loads a
  // profile.
  const auto postinst = run("dpkg-deb -I " + shell_quote(deb) + " postinst");
  EXPECT_NE(postinst.output.find("apparmor_parser --replace --write-cache --skip-read-cache"),
            std::string::npos)
      << postinst.output;
  EXPECT_NE(postinst.output.find("/etc/apparmor.d/morvane-crm"), std::string::npos)
      << postinst.output;
}
#endif

} // namespace
} // namespace icon_tests
