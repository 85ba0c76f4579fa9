// How the shell keeps dragged files from the page: every drop target of the
// view hears a drag's crossings and motions, and the engine tells the page
// about a drag from its "accept" handler on. The shell's target is added last
// and in the capture phase, so it hears a drag first: for a drag from outside
// the program it blocks the engine's "accept" handler, and the engine lets
// the drag pass unseen. File lists then go to the shell's events with the copy
// action; anything else from outside gets no action.
#include "shell/gtk/drop_target.hpp"

#include "base/log.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::gtk {

namespace {

using Kind = shell::DragDropEvent::Kind;
using Paths = std::vector<std::string>;

bool offers_files(GdkDrop *drop) {
  return gdk_content_formats_contain_gtype(gdk_drop_get_formats(drop), GDK_TYPE_FILE_LIST);
}

// The local paths of a dropped file list (files without one are left out).
Paths paths_of(const GValue *file_list) {
  Paths paths;
  for (auto *l = static_cast<GSList *>(g_value_get_boxed(file_list)); l; l = l->next) {
    GCharPtr path(g_file_get_path(G_FILE(l->data)));
    if (path)
      paths.emplace_back(path.get());
  }
  return paths;
}

// Reads the file list a drop offers, then calls `done` with its paths, or
// with nothing when the list cannot be read.
template <class Done> void read_dropped_paths(GdkDrop *drop, Done done) {
  auto job = std::make_unique<Done>(std::move(done));
  gdk_drop_read_value_async(
      drop, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        std::unique_ptr<Done> finish(static_cast<Done *>(data));
        ErrorSlot error;
        const GValue *value = gdk_drop_read_value_finish(GDK_DROP(source), result, error.out());
        if (!value)
          log::warning(std::string("the files of a drop could not be read: ") + error.message());
        (*finish)(value ? std::optional<Paths>(paths_of(value)) : std::nullopt);
      },
      job.release()); // taken back by the callback, which GIO always calls
}

// The engine's own drop target on the view: the one that is not ours.
GtkEventController *engine_drop_target(GtkWidget *view, GtkEventController *ours) {
  auto controllers = adopt(gtk_widget_observe_controllers(view));
  for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
    const auto item =
        adopt(static_cast<GtkEventController *>(g_list_model_get_item(controllers.get(), i)));
    // The list's reference goes with `item`; the view keeps its own, so the
    // controller outlives this call.
    GtkEventController *controller = item.get();
    if (GTK_IS_DROP_TARGET_ASYNC(controller) && controller != ours)
      return controller;
  }
  return nullptr;
}

// The shell's drop target on one view and what it knows of the drag over it.
// Owned by its signal connections, and so by the controller and the view;
// reads in flight keep it too.
class FileDropTarget : public std::enable_shared_from_this<FileDropTarget> {
public:
  FileDropTarget(const GtkApp &app, std::string label) : app_(app), label_(std::move(label)) {}

  void attach(GtkWidget *view) {
    GtkDropTargetAsync *target = gtk_drop_target_async_new(nullptr, GDK_ACTION_COPY);
    auto *controller = GTK_EVENT_CONTROLLER(target);
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    gtk_event_controller_set_name(controller, "morvane-file-drop");
    engine_ = engine_drop_target(view, controller);
    if (engine_)
      engine_accept_ = g_signal_handler_find(engine_, G_SIGNAL_MATCH_ID,
                                             g_signal_lookup("accept", GTK_TYPE_DROP_TARGET_ASYNC),
                                             0, nullptr, nullptr, nullptr);

    auto self = shared_from_this();
    connect_signal<gboolean(GtkDropTargetAsync *, GdkDrop *)>(
        target, "accept",
        [self](GtkDropTargetAsync *, GdkDrop *drop) -> gboolean { return self->accept(drop); });
    connect_signal<GdkDragAction(GtkDropTargetAsync *, GdkDrop *, double, double)>(
        target, "drag-enter", [self](GtkDropTargetAsync *, GdkDrop *drop, double x, double y) {
          return self->motion(Kind::Enter, drop, x, y);
        });
    connect_signal<GdkDragAction(GtkDropTargetAsync *, GdkDrop *, double, double)>(
        target, "drag-motion", [self](GtkDropTargetAsync *, GdkDrop *drop, double x, double y) {
          return self->motion(Kind::Over, drop, x, y);
        });
    connect_signal<void(GtkDropTargetAsync *, GdkDrop *)>(
        target, "drag-leave", [self](GtkDropTargetAsync *, GdkDrop *drop) { self->leave(drop); });
    connect_signal<gboolean(GtkDropTargetAsync *, GdkDrop *, double, double)>(
        target, "drop", [self](GtkDropTargetAsync *, GdkDrop *drop, double x, double y) {
          return self->drop(drop, x, y);
        });
    gtk_widget_add_controller(view, controller);
  }

private:
  // A drag reaches the view. Ours when it comes from outside the program.
  gboolean accept(GdkDrop *drop) {
    const bool outside = gdk_drop_get_drag(drop) == nullptr;
    keep_from_engine(outside);
    // A new drag: what the shell knew of the last one goes.
    drop_ = drop;
    files_ = outside && offers_files(drop);
    entered_ = false;
    dropped_ = false;
    paths_.clear();
    if (files_) {
      // The paths come with Enter, so they are read now.
      read_dropped_paths(drop, [self = shared_from_this(), drop](std::optional<Paths> paths) {
        self->paths_read(drop, std::move(paths));
      });
    }
    return outside;
  }

  void paths_read(GdkDrop *drop, std::optional<Paths> paths) {
    if (drop_ != drop || entered_)
      return; // another drag by now
    if (paths)
      paths_ = std::move(*paths);
    entered_ = true;
    app_.emit_drag_drop(shell::DragDropEvent{Kind::Enter, label_, paths_, x_, y_});
  }

  GdkDragAction motion(Kind kind, GdkDrop *drop, double x, double y) {
    if (drop != drop_ || !files_)
      return GdkDragAction(0);
    x_ = x;
    y_ = y;
    // Over events wait for Enter.
    if (kind == Kind::Over && entered_)
      app_.emit_drag_drop(shell::DragDropEvent{kind, label_, {}, x, y});
    return GDK_ACTION_COPY;
  }

  void leave(GdkDrop *drop) {
    // The toolkit reports a leave after a drop too; that drag has ended.
    if (drop == drop_ && entered_ && !dropped_)
      app_.emit_drag_drop(shell::DragDropEvent{Kind::Leave, label_, {}, 0, 0});
    if (drop == drop_)
      drop_ = nullptr;
  }

  gboolean drop(GdkDrop *drop, double x, double y) {
    if (drop != drop_ || !files_) {
      gdk_drop_finish(drop, GdkDragAction(0));
      return TRUE;
    }
    dropped_ = true;
    auto keep = retain(drop);
    read_dropped_paths(drop, [self = shared_from_this(), keep = std::move(keep), x,
                              y](std::optional<Paths> paths) {
      gdk_drop_finish(keep.get(), paths ? GDK_ACTION_COPY : GdkDragAction(0));
      self->app_.emit_drag_drop(
          shell::DragDropEvent{Kind::Drop, self->label_, paths.value_or(Paths{}), x, y});
    });
    return TRUE;
  }

  // Blocks the engine's "accept" handler for drags from outside, and lets it
  // run again for drags that start in the page.
  void keep_from_engine(bool outside) {
    if (!engine_accept_ || outside == engine_blocked_)
      return;
    if (outside)
      g_signal_handler_block(engine_, engine_accept_);
    else
      g_signal_handler_unblock(engine_, engine_accept_);
    engine_blocked_ = outside;
  }

  const GtkApp &app_;
  const std::string label_;
  GtkEventController *engine_ = nullptr; // the view's; lives as long as we do
  gulong engine_accept_ = 0;
  bool engine_blocked_ = false;
  GdkDrop *drop_ = nullptr; // the drag being followed; compared only, not owned
  bool files_ = false;
  bool entered_ = false; // Enter has gone out (once the paths were read)
  bool dropped_ = false;
  double x_ = 0; // where the pointer is
  double y_ = 0;
  Paths paths_;
};

} // namespace

void install_file_drop_target(GtkWidget *view, const GtkApp &app, std::string label) {
  std::make_shared<FileDropTarget>(app, std::move(label))->attach(view);
}

} // namespace morvane::gtk
