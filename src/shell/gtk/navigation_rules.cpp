#include "shell/gtk/navigation_rules.hpp"

#include "lib/instance.hpp"
#include "lib/language.hpp"

namespace morvane::gtk {

namespace {

// Waits for one asynchronous load or save of a compiled content filter.
using FilterFinish = WebKitUserContentFilter *(*)(WebKitUserContentFilterStore *, GAsyncResult *,
                                                  GError **);
struct FilterJob {
  FilterFinish finish;
  bool done = false;
  WebKitUserContentFilter *filter = nullptr;
  std::string error;
};

void filter_ready(GObject *source, GAsyncResult *result, gpointer data) {
  auto *job = static_cast<FilterJob *>(data);
  ErrorSlot error;
  job->filter = job->finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, error.out());
  if (error)
    job->error = error.message();
  job->done = true;
}

void wait_for(const FilterJob &job) {
  while (!job.done)
    g_main_context_iteration(nullptr, TRUE);
}

} // namespace

shell::Result<ContentFilterPtr>
compile_navigation_rules(const std::string &label,
                         std::span<const shell::AdmittedDestination> admitted) {
  // The engine compiles rules only into a store on disk. A store in a
  // folder others can write to would be trusted by name alone, so the rules
  // are compiled afresh into a private folder of this run, which goes once
  // the engine holds them.
  auto folder = PrivateTemporaryFolder::make("morvane-crm-rules-");
  if (!folder)
    return shell::Error{"NavigationRules",
                        "the navigation rules could not be compiled: no private folder could be "
                        "made for them in " +
                            std::string(g_get_tmp_dir()) + " (" +
                            language::system_reason(folder.error().code, "C") + ")"};
  auto store = adopt(webkit_user_content_filter_store_new(folder.value()->path().c_str()));
  const std::string rules = navigation_content_rules(admitted);
  const std::string id = "navigation-" + label;
  FilterJob saved{webkit_user_content_filter_store_save_finish, false, nullptr, {}};
  GBytesPtr bytes(g_bytes_new(rules.data(), rules.size()));
  webkit_user_content_filter_store_save(store.get(), id.c_str(), bytes.get(), nullptr, filter_ready,
                                        &saved);
  wait_for(saved);
  if (!saved.filter)
    return shell::Error{"NavigationRules",
                        "the navigation rules could not be compiled: " + saved.error};
  return ContentFilterPtr(saved.filter);
}

} // namespace morvane::gtk
