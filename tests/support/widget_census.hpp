// Keeps count of the widgets a test program makes, so that one whose C++
// wrapper was made with new and never handed to a parent (no
// Gtk::make_managed) and never deleted shows, and so does one made through
// the C API whose reference was never dropped. LeakSanitizer never reports
// such a widget: GLib's table of signal handlers, a global, still reaches it
// through the handlers the toolkit connects on every widget.
#pragma once

#include <string>
#include <vector>

namespace zd_test {

// Counts every widget made from now on until it is disposed. Call once GTK
// is initialised, before the first widget is made; calls after the first do
// nothing. Main thread only.
void count_widgets();

// The widgets still alive that no parent holds and that either their C++
// wrapper owns (made with new, not managed) or that have no wrapper at all
// and were made by this program's code through the C API (kept by a
// reference of ours), each named by its type and text. Empty while widgets
// are not counted.
std::vector<std::string> unowned_widgets();

// Whether the census counts: a label made with new and one made through the
// C API and referenced, neither held by a parent, must be listed by
// unowned_widgets() and be gone from it once deleted and unreferenced.
bool census_sees_its_probes();

}  // namespace zd_test
