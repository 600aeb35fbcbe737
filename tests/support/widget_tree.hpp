// Finding widgets in a GTK widget tree, for tests that drive real widgets.
#pragma once

#include <gtkmm/widget.h>

#include <vector>

namespace zd_test {

// Every widget of type T at or below `root`, in tree order.
template <typename T>
void collect(Gtk::Widget& root, std::vector<T*>& out)
{
    if (auto* match = dynamic_cast<T*>(&root))
        out.push_back(match);
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling())
        collect(*child, out);
}

template <typename T>
std::vector<T*> find_all(Gtk::Widget& root)
{
    std::vector<T*> out;
    collect(root, out);
    return out;
}

}  // namespace zd_test
