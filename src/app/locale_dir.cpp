/*
 * Picks the folder gettext reads the translation catalogues from and binds it. The choice works on
 * path text and strings the build supplies: the build tree first, then a folder relative to the
 * program, then the installed folder. The disk is asked only through the predicate the caller
 * passes in.
 */
#include "app/locale_dir.hpp"

#include "base/i18n.hpp"

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace morvane {

std::string locale_dir_for(std::string_view exe, std::string_view build_tree,
                           std::string_view build_locale_dir, std::string_view relative_locale_dir,
                           std::string_view installed_locale_dir,
                           bool (*exists)(const std::string &)) {
  namespace fs = std::filesystem;
  const fs::path program(exe);
  if (!build_tree.empty() && !exe.empty()) {
    const fs::path tree = fs::path(build_tree).lexically_normal();
    const fs::path rel = program.lexically_normal().lexically_relative(tree);
    // A path that starts with ".." has left the tree: "/b2/app" against "/b" gives "../b2/app".
    if (!rel.empty() && *rel.begin() != "..")
      return std::string(build_locale_dir);
  }
  if (!exe.empty() && program.has_parent_path()) {
    const std::string beside =
        (program.parent_path().parent_path() / fs::path(relative_locale_dir)).lexically_normal();
    if (exists(beside))
      return beside;
  }
  return std::string(installed_locale_dir);
}

void bind_text_domain() {
  std::error_code error;
  // On failure the path is empty, which skips both program-based choices and leaves the installed
  // folder.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
  const std::string dir =
      locale_dir_for(exe, MORVANE_BUILD_TREE, MORVANE_BUILD_LOCALEDIR, MORVANE_RELATIVE_LOCALEDIR,
                     MORVANE_INSTALLED_LOCALEDIR, [](const std::string &path) {
                       return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) != 0;
                     });
  bindtextdomain(GETTEXT_PACKAGE, dir.c_str());
  bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
}

} // namespace morvane
