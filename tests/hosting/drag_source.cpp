// A drag source in a process of its own, as a file manager or text editor
// would be for the shell: one window whose whole area starts a drag of a file
// list or of text.
//
//   hosting_drag_source files <path>...     offers the files as a file list
//   hosting_drag_source uri-list <path>...  offers only a text/uri-list of them,
//                                           as programs of other toolkits do
//   hosting_drag_source text <string>       offers the text (text/plain)
//
// Prints "window <X id>" once shown, then one line per drag: "end <action>"
// when a drop took it, "cancel <reason>" when nothing did.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

GdkContentProvider *content = nullptr;

const char *action_name(GdkDragAction action) {
  switch (action) {
  case GDK_ACTION_COPY:
    return "copy";
  case GDK_ACTION_MOVE:
    return "move";
  case GDK_ACTION_LINK:
    return "link";
  default:
    return "none";
  }
}

const char *reason_name(GdkDragCancelReason reason) {
  switch (reason) {
  case GDK_DRAG_CANCEL_NO_TARGET:
    return "no-target";
  case GDK_DRAG_CANCEL_USER_CANCELLED:
    return "user-cancelled";
  default:
    return "error";
  }
}

void say(const std::string &line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (mode != "files" && mode != "uri-list" && mode != "text") {
    std::fprintf(stderr, "usage: %s files|uri-list <path>... | text <string>\n", argv[0]);
    return 2;
  }
  gtk_init();

  const bool files = mode != "text";
  if (mode == "uri-list") {
    std::string list;
    for (int i = 2; i < argc; ++i) {
      char *uri = g_filename_to_uri(argv[i], nullptr, nullptr);
      list += std::string(uri ? uri : "") + "\r\n";
      g_free(uri);
    }
    GBytes *bytes = g_bytes_new(list.data(), list.size());
    content = gdk_content_provider_new_for_bytes("text/uri-list", bytes);
    g_bytes_unref(bytes);
  } else if (files) {
    GSList *list = nullptr;
    for (int i = argc - 1; i >= 2; --i)
      list = g_slist_prepend(list, g_file_new_for_path(argv[i]));
    content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
    g_slist_free_full(list, g_object_unref);
  } else {
    content = gdk_content_provider_new_typed(G_TYPE_STRING, argv[2]);
  }

  GtkWidget *window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), ("drag source: " + mode).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  GtkWidget *area = gtk_label_new(mode.c_str());
  gtk_window_set_child(GTK_WINDOW(window), area);

  GtkDragSource *source = gtk_drag_source_new();
  gtk_drag_source_set_actions(source, files ? GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE)
                                            : GDK_ACTION_COPY);
  gtk_drag_source_set_content(source, content);
  g_signal_connect(source, "drag-end",
                   G_CALLBACK(+[](GtkDragSource *, GdkDrag *drag, gboolean, gpointer) {
                     say(std::string("end ") + action_name(gdk_drag_get_selected_action(drag)));
                   }),
                   nullptr);
  g_signal_connect(
      source, "drag-cancel",
      G_CALLBACK(+[](GtkDragSource *, GdkDrag *, GdkDragCancelReason reason, gpointer) -> gboolean {
        say(std::string("cancel ") + reason_name(reason));
        return FALSE;
      }),
      nullptr);
  gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(source));

  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget *w, gpointer) {
                     GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(w));
                     // GTK 4.18 deprecates its X11 calls and gives no other way to the
                     // window's X id, which the test needs to aim its pointer at.
                     G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                     say("window " + std::to_string(gdk_x11_surface_get_xid(surface)));
                     G_GNUC_END_IGNORE_DEPRECATIONS
                   }),
                   nullptr);
  bool open = true;
  g_signal_connect(
      window, "destroy",
      G_CALLBACK(+[](GtkWidget *, gpointer data) { *static_cast<bool *>(data) = false; }), &open);
  gtk_window_present(GTK_WINDOW(window));
  while (open)
    g_main_context_iteration(nullptr, TRUE);
  g_object_unref(content);
  return 0;
}
