#include "shell/gtk/downloads_launcher.hpp"

#include "base/i18n.hpp"
#include "base/log.hpp"
#include "lib/language.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/instance.hpp"

#include <string_view>
#include <utility>

namespace morvane::gtk::download_launcher {

namespace {

std::string file_uri(const std::string &path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

std::string display_name(const std::string &path) {
  GCharPtr name(g_filename_display_basename(path.c_str()));
  return name.get();
}

bool sandboxed() { return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS); }

// Opens `uri` with the desktop's default handler for it; a failure is told
// to `failed` as `what` and the launcher's reason.
void launch_uri(GtkWidget *from, const std::string &uri, Failed failed, std::string what) {
  struct Launch {
    Failed failed;
    std::string what;
  };
  auto context =
      adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(from))));
  give_user_environment(context.get());
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), context.get(), nullptr,
      [](GObject *, GAsyncResult *result, gpointer data) {
        auto launch = take_callback_data<Launch>(data);
        ErrorSlot error;
        if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
          log::at_c_entry("telling that a launch failed",
                          [&] { launch->failed(launch->what + ": " + error.message()); });
      },
      callback_data<Launch>(Launch{std::move(failed), std::move(what)}));
}

} // namespace

void open_file(GtkWidget *from, const std::string &path, Failed failed) {
  launch_uri(from, file_uri(path), std::move(failed),
             language::format(_("Could not open %s"), display_name(path)));
}

void show_in_folder(GDBusConnection *session_bus, GtkWidget *from, const std::string &path,
                    Failed failed) {
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  const std::string folder_uri = file_uri(folder.get());
  std::string failure = language::format(_("Could not show %s in its folder"), display_name(path));
  if (!session_bus || sandboxed()) {
    launch_uri(from, folder_uri, std::move(failed), std::move(failure));
    return;
  }
  struct Show {
    GObjectPtr<GtkWidget> from;
    std::string file_uri, folder_uri, failure;
    Failed failed;
  };
  const std::string uri = file_uri(path);
  const char *uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(
      session_bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        auto show = take_callback_data<Show>(data);
        ErrorSlot error;
        GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (reply)
          return;
        log::at_c_entry("opening the folder of a download", [&] {
          log::debug("the file manager did not show " + show->file_uri + " (" + error.message() +
                     "): opening its folder instead");
          launch_uri(show->from.get(), show->folder_uri, std::move(show->failed),
                     std::move(show->failure));
        });
      },
      callback_data<Show>(
          Show{retain(from), uri, folder_uri, std::move(failure), std::move(failed)}));
}

} // namespace morvane::gtk::download_launcher
