// The hand-over from a window's first page to the CRM server in a web view
// made ready for it while the first page waits.
//
// The first page is the shell's own, served on the app-local origin; the CRM
// runs in a web process of its own site. A backend whose engine starts that
// process only when the navigation leaves the first page (and then keeps a
// spare one ready for the rest of the run) can instead load the CRM in a
// second view whose process it started during the first page's wait, and
// show that view in place of the first once the CRM's page commits. The
// pages keep their separate processes; the decision below says which
// navigations go that way.
#pragma once

#include <functional>
#include <string_view>

namespace morvane::handover {

// Whether a navigation of the first view goes to the prepared view: the view
// shows a page of the app-local origin (`current`), the page's top frame
// announced a navigation to exactly `target` (`announced`; frames announce
// nothing, so a frame's navigation never matches), the target is served over
// http or https, and the window's navigation filter `allows` it. Anything
// else stays in the first view, where the filter applies as always.
bool goes_to_prepared_view(std::string_view current, std::string_view target,
                           std::string_view announced,
                           const std::function<bool(std::string_view)> &allows);

} // namespace morvane::handover
