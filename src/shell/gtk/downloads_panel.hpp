// The downloads indicator: a panel in the window's overlay, in the lower
// right corner of the page (the page keeps its size), with a row for each
// download of this run: its name, its progress, and then "Saved", or the
// failure with its reason; a finished one offers Open and Show in Folder, a
// running one Cancel. It never takes the keyboard focus. Once all its
// downloads have ended (none failed) and the user has left it alone for a few
// seconds (downloads::panel_fold), and when its close button is pressed, it
// folds to a small "Downloads" button in the same corner that shows it again,
// as a new download does.
//
// Only the widgets: what the buttons do is wired by the download's job
// (downloads.cpp).
#pragma once

#include "shell/gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace morvane::gtk::download_panel {

// One download in the indicator. The references keep the widgets usable
// whatever becomes of the window meanwhile.
struct Row {
  GObjectPtr<GtkWidget> box; // the row itself
  GObjectPtr<GtkWidget> name, progress, status, open, folder, cancel;
  // What a screen reader has been told of the download, and the progress
  // still to tell.
  struct Speech;
  std::shared_ptr<Speech> speech;

  // Another set of references to the same widgets.
  Row share() const;
};

// Adds a row for a download called `name`, the newest first, to the
// indicator of `overlay`'s window: made on the window's first download, and
// shown again if it had folded or the user had closed it. The row starts as "Starting" with
// Cancel, which screen readers are told.
Row add_row(GtkOverlay *overlay, const std::string &name);

// The file name the row shows while the download runs.
void show_name(const Row &row, const std::string &name);

// The bytes received so far, out of `total` when it is known (not 0): the
// bar follows them as they come; the status line, which screen readers read
// out, at most every few seconds (downloads::ProgressSpeech).
void show_progress(const Row &row, guint64 received, guint64 total);

// The row's status line; a failed one is marked as such.
void set_status(const Row &row, const std::string &text, bool failed);

// How a download ended without a file: cancelled by the user, or failed. A
// failed one keeps the panel open until the user closes it.
enum class Ending { Failed, Cancelled };

// The download ended without a file: `text` says why, and the progress
// and Cancel go.
void show_failure(const Row &row, const std::string &text, Ending ending);

// The download is saved as `path`: the row names it, says "Saved" and
// offers Open and Show in Folder in place of Cancel.
void show_saved(const Row &row, const std::string &path);

} // namespace morvane::gtk::download_panel
