// Open and Show in Folder for a saved download: the desktop's own handlers
// start the programs (through the portal when the program runs sandboxed),
// with the user's environment. Both return at once; a failure that comes
// later is told to `failed` in this program's words, naming the file.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace morvane::gtk::download_launcher {

// Receives the text to show when a launch fails.
using Failed = std::function<void(const std::string &text)>;

// Opens the file at `path` with the desktop's default handler for its type.
// `from` is the widget clicked (its display starts the program).
void open_file(GtkWidget *from, const std::string &path, Failed failed);

// Shows the file at `path` in its folder: the file manager's ShowItems call
// on `session_bus`, which selects the file; where there is no session bus
// (null), no file manager answers, or the program is sandboxed, the folder
// is opened with the desktop's default handler for folders.
void show_in_folder(GDBusConnection *session_bus, GtkWidget *from, const std::string &path,
                    Failed failed);

} // namespace morvane::gtk::download_launcher
