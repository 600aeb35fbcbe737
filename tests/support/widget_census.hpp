// Keeps count of the widgets a test program makes, so that one whose C++
// wrapper was made with new and never handed to a parent (no
// Gtk::make_managed) and never deleted shows. LeakSanitizer never reports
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

// The widgets still alive that their C++ wrapper owns (made with new, not
// managed) and that no parent holds, each named by its type and text. Empty
// while widgets are not counted.
std::vector<std::string> unowned_widgets();

}  // namespace zd_test
