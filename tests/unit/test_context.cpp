/*
 * Pins down the values the shell is built with: version parsing, the context record and the
 * content security policy. The version tests call the parser directly, while the fixture tests
 * read one context built from the embedded asset table. The policy is tested twice: the context
 * must carry what content_security_policy() returns, and that text is compared with one spelled
 * out here from the configured hosts.
 */
#include "lib/build_config.hpp"
#include "lib/context.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(SemVer, ParsesAndPrints) {
  const struct {
    const char *text;
    morvane::SemVer expected;
  } rows[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"1.2.3-rc.1+build.5", {1, 2, 3, "rc.1", "build.5"}},
      {"10.20.30", {10, 20, 30, "", ""}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(morvane::SemVer::parse(row.text), row.expected);
    // Printing must give back the exact input. The fields hold "rc.1" and "build.5" without their
    // separators, so to_string has to put the "-" and "+" back.
    EXPECT_EQ(morvane::SemVer::parse(row.text).to_string(), row.text);
  }
}

TEST(SemVer, RejectsWhatIsNotAVersion) {
  // Near misses of a valid version: too few or too many numbers, a leading zero, an empty part
  // after "-", "+" or between dots, a character outside the allowed set, a leading space or sign.
  for (const char *text : {"", "0.1", "0.1.0.0", "01.1.0", "a.b.c", "1.2.3-", "1.2.3+", "1..3",
                           "1.2.3-rc..1", "1.2.3-r$c", " 1.2.3", "-1.2.3"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(morvane::SemVer::parse(text), std::invalid_argument);
  }
}

class Context : public ::testing::Test {
protected:
  // GoogleTest makes a new fixture object for each test, so each one builds its own context and no
  // change carries over.
  morvane::ShellContext ctx = morvane::build_context(morvane::embedded_asset_table());
};

TEST_F(Context, IdentityAndPackageAgree) {
  const auto &id = ctx.config.identity;
  EXPECT_FALSE(id.schema);
  EXPECT_EQ(id.product_name, "Morvane CRM");
  EXPECT_FALSE(id.main_binary_name);
  EXPECT_EQ(id.version, "0.1.0");
  EXPECT_EQ(id.identifier, "com.morvane.crm");

  EXPECT_EQ(ctx.package_info.name, *id.product_name);
  // The version is held twice, as text in the configuration and as parsed numbers in the package
  // record; a version bump must reach both.
  EXPECT_EQ(ctx.package_info.version.to_string(), *id.version);
  EXPECT_EQ(ctx.package_info.version, (morvane::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(ctx.package_info.authors, "Morvane");
  EXPECT_EQ(ctx.package_info.description, "Morvane CRM native shell");
  EXPECT_EQ(ctx.package_info.package_name, "morvane-crm");
}

TEST_F(Context, DeclaresNoWindowAndKeepsSwitchesOff) {
  const auto &app = ctx.config.app;
  EXPECT_TRUE(app.windows.empty());
  EXPECT_FALSE(app.tray_icon);
  EXPECT_FALSE(app.global_bridge_object);
  EXPECT_FALSE(app.macos_private_api);
  EXPECT_FALSE(app.linux_app_identifier);
  EXPECT_FALSE(ctx.config.build.dev_url);
  EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
  EXPECT_TRUE(ctx.config.plugins.empty());
  EXPECT_FALSE(ctx.plugin_scripts);
  EXPECT_FALSE(ctx.app_icon);
}

TEST_F(Context, PackagingIconsInOrder) {
  const std::vector<std::string_view> expected = {"icons/32x32.png", "icons/128x128.png",
                                                  "icons/128x128@2x.png", "icons/icon.icns",
                                                  "icons/icon.ico"};
  EXPECT_EQ(ctx.config.bundle.icons, expected);
}

TEST_F(Context, SecuritySettingsOnlyCarryThePolicy) {
  const auto &sec = ctx.config.app.security;
  EXPECT_EQ(sec.csp, morvane::content_security_policy());
  EXPECT_FALSE(sec.dev_csp);
  EXPECT_FALSE(sec.freeze_prototype);
  EXPECT_FALSE(sec.disable_csp_completion);
  EXPECT_FALSE(sec.asset_protocol.enabled);
  EXPECT_TRUE(sec.asset_protocol.scope.empty());
  EXPECT_EQ(sec.pattern, morvane::SecuritySettings::Pattern::Direct);
  EXPECT_TRUE(sec.inline_capabilities.empty());
  EXPECT_FALSE(sec.extra_headers);
}

TEST_F(Context, DefaultWindowIconIs32By32Rgba) {
  // ASSERT ends the test here if there is no icon, because the lines below dereference it.
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 32u);
  EXPECT_EQ(ctx.default_window_icon->height, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 4096u);
  // Referred to in read-only data, not copied into the record.
  EXPECT_EQ(ctx.default_window_icon->rgba.data(), morvane::default_window_icon().rgba.data());
}

TEST(Policy, EightDirectivesInOrder) {
  const std::string crm = std::string("https://") + morvane::build::crm_host;
  const std::string site = std::string("https://") + morvane::build::site_host;
  const std::string img = std::string("https://") + morvane::build::image_host;
  // Compared as one string, so directive order, spacing and the missing final semicolon all count.
  EXPECT_EQ(morvane::content_security_policy(),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data: " +
                img + "; font-src 'self' data:; connect-src 'self' " + crm + " " + site +
                "; frame-src " + crm + "; navigate-to 'self' " + crm);
}

} // namespace
