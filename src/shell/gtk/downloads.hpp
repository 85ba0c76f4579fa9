// Downloads, GTK side: every download of the engine's network session is
// saved into the user's Downloads folder under a name that replaces nothing
// (lib/downloads.hpp decides the folder and the names), and shown in an
// indicator over the page of the window that started it.
//
// The engine refuses a destination that exists and then deletes it, so it is
// never given one: each download is written into a private staging folder of
// its own, hidden inside the Downloads folder, and only a complete download
// is moved out to its final name. A failed or cancelled download leaves
// nothing behind. A hidden page's download (hidden_page.hpp) stays in its
// staging folder, complete or not, until the page is shown; if the page never
// is, it leaves nothing either.
//
// The indicator is a panel in the window's overlay, in the lower right corner
// of the page (the page keeps its size): each download of this run with its
// name, its progress, and then "Saved", or the failure with the engine's
// reason; a finished one offers Open and Show in Folder through the desktop's
// own handlers, a running one Cancel. It never takes the keyboard focus; once
// its downloads have ended and it is left alone, or when closed, it folds to
// a small button that shows it again (downloads_panel.hpp).
#pragma once

#include "lib/instance.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/network_process.hpp"
#include "shell/gtk/view_policy.hpp"

#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

namespace morvane::gtk {

class GtkApp;

class Downloads {
public:
  // Takes over the downloads of `session`; `app` finds the window of a
  // download's view. Both outlive this. Staging folders are marked as made
  // by `owner`, this process on its profile.
  Downloads(WebKitNetworkSession *session, const GtkApp &app, FolderOwner owner);
  // Cancels the downloads still running and removes their staging folders,
  // and those of hidden pages' downloads never shown.
  ~Downloads();
  Downloads(const Downloads &) = delete;
  Downloads &operator=(const Downloads &) = delete;

  struct Job;

private:
  void start(WebKitDownload *download);
  void forget(const Job *job);
  void show_row(const std::shared_ptr<Job> &job, WebKitWebView *view);
  void deliver(Job &job, const std::string &written);
  // The network process that ran the downloads ended: each running one fails.
  void end_with_network_process();

  GObjectPtr<WebKitNetworkSession> session_;
  const GtkApp &app_;
  FolderOwner owner_;
  gulong started_handler_ = 0;
  std::vector<std::shared_ptr<Job>> running_;
  // Complete downloads of hidden pages, waiting in their staging folders.
  std::vector<std::weak_ptr<Job>> held_;
  // The engine never ends the downloads of a network process that ended.
  NetworkProcessWatch network_process_{[this] { end_with_network_process(); }};
};

// The view's attach step (view_setup.hpp): a response for the view's page
// that the engine cannot show (a type it does not know, without
// "attachment") is downloaded rather than dropped without a word.
void save_files_as_downloads(ViewPolicy &policy);

} // namespace morvane::gtk
