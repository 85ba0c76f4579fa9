// Where the shell's translation catalogues are read from.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The folder holding <lang>/LC_MESSAGES/morvane-crm.mo for the executable at
// `exe`. An executable inside the build tree reads the catalogues built there,
// so that tests and development builds show their own translations without
// any environment; an installed one reads `<exe folder>/../<share/locale>`,
// which follows the prefix it was installed or packaged under, and the
// configured locale folder when that is missing.
std::string locale_dir_for(std::string_view exe, std::string_view build_tree,
                           std::string_view build_locale_dir, std::string_view relative_locale_dir,
                           std::string_view installed_locale_dir,
                           bool (*exists)(const std::string &));

// Binds the program's text domain to the folder above, in UTF-8. GTK sets the
// user's locale (setlocale) when it starts; the binding may come before.
void bind_text_domain();

} // namespace morvane
