#include "shell/gtk/permissions.hpp"

#include "base/i18n.hpp"
#include "base/log.hpp"
#include "lib/permissions.hpp"
#include "shell/gtk/announce.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/hidden_page.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::gtk {

namespace {

using permissions::Answer;
using permissions::AskingDocument;
using permissions::Kind;
using permissions::Store;

constexpr const char *store_key = "morvane-permission-store";
constexpr const char *prompts_key = "morvane-permission-prompts";

std::shared_ptr<Store> store_of(WebKitWebContext *context) {
  auto *held =
      static_cast<std::shared_ptr<Store> *>(g_object_get_data(G_OBJECT(context), store_key));
  return held ? *held : nullptr;
}

// A kept answer that could not be read or written: the user should know that
// the site will ask again.
void report(const std::string &problem) { log::message(problem); }

// What a request asks for, by its type.
Kind kind_of(WebKitPermissionRequest *request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
    return Kind::Notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
    return Kind::Geolocation;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto *media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media))
      return Kind::ScreenCapture;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video)
      return Kind::CameraAndMicrophone;
    return video ? Kind::Camera : Kind::Microphone;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
    return Kind::MediaDevices;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request))
    return Kind::PointerLock;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
    return Kind::ClipboardRead;
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request))
    return Kind::ProtectedMedia;
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request))
    return Kind::StorageAccess;
  return Kind::Other;
}

void settle(WebKitPermissionRequest *request, Answer answer) {
  if (answer == Answer::Allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
}

// The prompts of one view: one per origin and kind, each answering every
// request of that kind made while it is shown, in a column over the page. The
// column is in the window only while a prompt is shown.
struct Prompts {
  struct Pending {
    std::string origin;
    Kind kind;
    unsigned long long document; // the generation of the document that asked
    GtkWidget *widget;           // owned by the column
    std::vector<GObjectPtr<WebKitPermissionRequest>> requests;
  };

  WebKitWebView *view;
  std::shared_ptr<Store> store;
  GtkOverlay *overlay;
  // Owned by the overlay while prompts are shown; null once it is gone (a
  // weak pointer: the window's end may take it before the view goes).
  GtkWidget *column = nullptr;
  std::vector<std::unique_ptr<Pending>> pending;
  AskingDocument document; // the document this view shows, from its loads

  // Answers the prompt's requests, keeps the answer when `keep` is set, and
  // takes the prompt away. An answer reaches only the document that asked:
  // if another has taken its place meanwhile, its requests are denied and
  // nothing is kept.
  void finish(Pending *prompt, Answer answer, bool keep) {
    if (!document.is_current(prompt->document)) {
      answer = Answer::Deny;
      keep = false;
    }
    if (keep) {
      if (auto kept = store->remember(prompt->origin, prompt->kind, answer); !kept)
        report(kept.error().message);
    }
    const bool had_focus = gtk_widget_has_focus(prompt->widget) ||
                           gtk_widget_get_focus_child(prompt->widget) != nullptr;
    for (auto &request : prompt->requests)
      settle(request.get(), answer);
    if (column)
      gtk_box_remove(GTK_BOX(column), prompt->widget);
    std::erase_if(pending, [prompt](const auto &p) { return p.get() == prompt; });
    if (pending.empty())
      remove_column();
    // The page gets the keyboard back if the prompt had taken it.
    if (had_focus)
      gtk_widget_grab_focus(GTK_WIDGET(view));
  }

  // The document that asked is gone: its open requests are denied, not kept.
  void drop_all() {
    while (!pending.empty())
      finish(pending.back().get(), Answer::Deny, false);
  }

  // The view goes: its open requests are denied and its column leaves the
  // overlay, which may outlive the view (the hand-over's first view goes
  // from a window that stays), so that no button is left whose handler
  // answers for a view that is gone. The keyboard stays where it is.
  void tear_down() {
    for (auto &prompt : pending)
      for (auto &request : prompt->requests)
        settle(request.get(), Answer::Deny);
    pending.clear();
    remove_column();
  }

  void remove_column() {
    if (!column)
      return;
    GtkWidget *gone = std::exchange(column, nullptr);
    g_object_remove_weak_pointer(G_OBJECT(gone), reinterpret_cast<gpointer *>(&column));
    if (GtkWidget *parent = gtk_widget_get_parent(gone); GTK_IS_OVERLAY(parent))
      gtk_overlay_remove_overlay(GTK_OVERLAY(parent), gone);
  }

  void ask(const std::string &origin, Kind kind, unsigned long long asking,
           WebKitPermissionRequest *request) {
    for (auto &p : pending) {
      if (p->origin == origin && p->kind == kind && p->document == asking) {
        p->requests.push_back(retain(request));
        return;
      }
    }
    auto prompt = std::make_unique<Pending>();
    prompt->origin = origin;
    prompt->kind = kind;
    prompt->document = asking;
    prompt->requests.push_back(retain(request));
    prompt->widget = make_widget(prompt.get());
    if (!column) {
      column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
      gtk_widget_set_name(column, "morvane-permission-prompts");
      gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
      gtk_widget_set_valign(column, GTK_ALIGN_START);
      gtk_widget_set_margin_top(column, 12);
      g_object_add_weak_pointer(G_OBJECT(column), reinterpret_cast<gpointer *>(&column));
      gtk_overlay_add_overlay(overlay, column);
    }
    // Said once the prompt is on screen: a widget not yet shown has nothing
    // on the accessibility bus to speak for it. Connected before the prompt
    // joins a shown bar, which maps it at once.
    connect_signal<void(GtkWidget *)>(prompt->widget, "map", [](GtkWidget *box) {
      GtkWidget *label = gtk_widget_get_first_child(box);
      if (GTK_IS_LABEL(label))
        announce(box, gtk_label_get_text(GTK_LABEL(label)));
    });
    gtk_box_append(GTK_BOX(column), prompt->widget);
    pending.push_back(std::move(prompt));
  }

  GtkWidget *make_widget(Pending *prompt) {
    // An alert: a screen reader says it as it appears, with its text.
    GtkWidget *box = widget_with_role(GTK_TYPE_BOX, GTK_ACCESSIBLE_ROLE_ALERT);
    gtk_box_set_spacing(GTK_BOX(box), 8);
    gtk_widget_set_name(box, "morvane-permission-prompt");
    gtk_widget_add_css_class(box, "osd");
    gtk_widget_add_css_class(box, "morvane-permission-prompt");
    gtk_widget_set_margin_start(box, 4);
    gtk_widget_set_margin_end(box, 4);

    const std::string text =
        permissions::prompt_text(permissions::site_name(prompt->origin), prompt->kind);
    GtkWidget *label = gtk_label_new(text.c_str());
    gtk_widget_set_name(label, "morvane-permission-text");
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_widget_set_margin_start(label, 8);
    gtk_box_append(GTK_BOX(box), label);
    gtk_accessible_update_property(GTK_ACCESSIBLE(box), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(),
                                   -1);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(box), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, label,
                                   nullptr, -1);

    struct Choice {
      const char *name;
      const char *text;
      Answer answer;
      bool keep;
    };
    for (const Choice &choice :
         {Choice{"morvane-permission-allow", _("Allow"), Answer::Allow, true},
          Choice{"morvane-permission-deny", _("Deny"), Answer::Deny, true},
          Choice{"morvane-permission-close", nullptr, Answer::Deny, false}}) {
      GtkWidget *button = choice.text ? gtk_button_new_with_label(choice.text)
                                      : gtk_button_new_from_icon_name("window-close-symbolic");
      gtk_widget_set_name(button, choice.name);
      if (!choice.text) {
        // Closing the prompt denies this time and keeps nothing.
        gtk_widget_set_tooltip_text(button, _("Close (deny this time)"));
        gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       _("Close"), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                       _("Deny this time"), -1);
        gtk_widget_add_css_class(button, "flat");
      }
      gtk_widget_set_margin_top(button, 4);
      gtk_widget_set_margin_bottom(button, 4);
      if (!choice.text)
        gtk_widget_set_margin_end(button, 4);
      // A click answers without taking the keyboard from the page.
      gtk_widget_set_focus_on_click(button, FALSE);
      connect_signal<void(GtkButton *)>(button, "clicked",
                                        [this, prompt, answer = choice.answer, keep = choice.keep](
                                            GtkButton *) { finish(prompt, answer, keep); });
      gtk_box_append(GTK_BOX(box), button);
    }
    return box;
  }
};

// Asks the user for `request`, made by `asking` (the view's committed
// document when it was made), unless it is answered already: a request
// whose document has gone is denied, as is one that may not be asked.
void ask_for(Prompts *prompts, WebKitPermissionRequest *request,
             const std::optional<AskingDocument::Document> &asking) {
  const Kind kind = kind_of(request);
  const auto origin = asking && prompts->document.is_current(asking->generation)
                          ? permissions::askable_origin(asking->url, kind)
                          : std::nullopt;
  if (!origin) {
    webkit_permission_request_deny(request);
    return;
  }
  if (const auto answer = prompts->store->answer(*origin, kind)) {
    settle(request, *answer);
    return;
  }
  prompts->ask(*origin, kind, asking->generation, request);
}

// A request is the committed document's, never the address the view is
// loading: `data` is the prompts of the view the request came from, which
// follow that view's own loads (across the hand-over, each view has its own).
gboolean on_permission_request(WebKitWebView *view, WebKitPermissionRequest *request,
                               gpointer data) {
  auto *prompts = static_cast<Prompts *>(data);
  const auto asking = prompts->document.current();
  // A hidden page's request waits until the page is shown, then is asked
  // for the document that made it; denied if the page goes unseen.
  std::shared_ptr<WebKitPermissionRequest> kept = retain(request);
  if (hold_while_hidden(
          view, handover::HiddenAsk::Permission,
          [prompts, kept, asking] { ask_for(prompts, kept.get(), asking); },
          [kept] { webkit_permission_request_deny(kept.get()); }))
    return TRUE;
  ask_for(prompts, request, asking);
  return TRUE;
}

// navigator.permissions.query answers from the same decisions: denied where no
// prompt would be shown, the remembered answer, or "prompt".
gboolean on_query_permission_state(WebKitWebView *, WebKitPermissionStateQuery *query,
                                   gpointer data) {
  const auto *prompts = static_cast<Prompts *>(data);
  const auto kind = permissions::kind_for_query(webkit_permission_state_query_get_name(query));
  if (!kind)
    return FALSE;
  std::optional<std::string> frame_origin;
  if (WebKitSecurityOrigin *asking = webkit_permission_state_query_get_security_origin(query)) {
    GCharPtr text(webkit_security_origin_to_string(asking));
    frame_origin = text ? std::string(text.get()) : std::string();
  }
  const auto asking = prompts->document.current();
  const auto origin =
      asking ? permissions::askable_origin(asking->url, *kind, frame_origin) : std::nullopt;
  WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
  if (origin) {
    const auto answer = prompts->store->answer(*origin, *kind);
    state = !answer                    ? WEBKIT_PERMISSION_STATE_PROMPT
            : *answer == Answer::Allow ? WEBKIT_PERMISSION_STATE_GRANTED
                                       : WEBKIT_PERMISSION_STATE_DENIED;
  }
  webkit_permission_state_query_finish(query, state);
  return TRUE;
}

// Every web process the engine starts learns the remembered notification
// answers before its first page.
void give_notification_answers(WebKitWebContext *context, gpointer) {
  const auto store = store_of(context);
  if (!store)
    return;
  GList *lists[2] = {nullptr, nullptr};
  const Answer answers[2] = {Answer::Allow, Answer::Deny};
  for (int i = 0; i < 2; ++i) {
    for (const auto &origin : store->origins(Kind::Notifications, answers[i])) {
      if (WebKitSecurityOrigin *o = webkit_security_origin_new_for_uri(origin.c_str()))
        lists[i] = g_list_prepend(lists[i], o);
    }
  }
  webkit_web_context_initialize_notification_permissions(context, lists[0], lists[1]);
  for (GList *list : lists)
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

} // namespace

void install_permissions(WebKitWebContext *context, const char *profile_dir) {
  GCharPtr path(
      g_build_filename(profile_dir, std::string(permissions::store_file_name).c_str(), nullptr));
  std::string problem;
  auto store = std::make_shared<Store>(Store::load(path.get(), &problem));
  if (!problem.empty())
    report(problem);
  g_object_set_data_full(G_OBJECT(context), store_key,
                         callback_data<std::shared_ptr<Store>>(std::move(store)),
                         destroy_callback_data<std::shared_ptr<Store>>);
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(give_notification_answers), nullptr);
}

void watch_permission_requests(WebKitWebView *view, GtkOverlay *overlay) {
  auto store = store_of(webkit_web_view_get_context(view));
  if (!store)
    return;
  auto *prompts = static_cast<Prompts *>(
      callback_data<Prompts>(Prompts{view, std::move(store), overlay, nullptr, {}, {}}));
  // The view owns its prompts; the requests still open are denied as they are
  // released with it.
  g_object_set_data_full(G_OBJECT(view), prompts_key, prompts, destroy_callback_data<Prompts>);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), prompts);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), prompts);
  connect_signal<void(WebKitWebView *, WebKitLoadEvent)>(
      view, "load-changed", [prompts](WebKitWebView *v, WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_STARTED) {
          prompts->document.started();
        } else if (event == WEBKIT_LOAD_COMMITTED) {
          const char *uri = webkit_web_view_get_uri(v);
          prompts->document.committed(uri ? uri : "");
          prompts->drop_all();
        }
      });
  connect_signal<void(WebKitWebView *, WebKitWebProcessTerminationReason)>(
      view, "web-process-terminated",
      [prompts](WebKitWebView *, WebKitWebProcessTerminationReason) {
        prompts->document.gone();
        prompts->drop_all();
      });
  // The bar goes with its view.
  connect_signal<void(GtkWidget *)>(GTK_WIDGET(view), "destroy",
                                    [prompts](GtkWidget *) { prompts->tear_down(); });
}

} // namespace morvane::gtk
