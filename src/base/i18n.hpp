#pragma once
// The shell's own texts go through gettext, in the program's text domain:
// _("...") for a text shown or announced to the user, N_("...") to mark one
// kept in a table and translated where it is used, C_("context", "...") where
// the same English word needs telling apart. The domain's catalogues are bound
// once at start-up.
#ifndef GETTEXT_PACKAGE
#define GETTEXT_PACKAGE "morvane-crm"
#endif
#include <glib/gi18n-lib.h>
