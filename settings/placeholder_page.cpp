/*
 * Builds a vertical box with a bold title and a dimmed, wrapping notice. It also offers the
 * set_status_label and load_from_config calls that the registry uses on real pages.
 */
#include "settings/placeholder_page.hpp"

#include "settings/text_format.hpp"

#include <glibmm/markup.h>

namespace zd_settings
{
PlaceholderPage::PlaceholderPage(const std::string& title) :
    Gtk::Box(Gtk::Orientation::VERTICAL, 8)
{
    set_margin(24);

    auto *heading = Gtk::make_managed<Gtk::Label>();
    // Escaping stops characters such as & or < in the title from breaking the bold markup.
    heading->set_markup("<b>" + Glib::Markup::escape_text(title) + "</b>");
    heading->set_halign(Gtk::Align::START);
    append(*heading);

    auto *message = Gtk::make_managed<Gtk::Label>(
        tr("This page is not available in this build yet."));
    message->set_halign(Gtk::Align::START);
    message->set_wrap(true);
    message->add_css_class("dim-label");
    append(*message);
}

PlaceholderPage::~PlaceholderPage() = default;

void PlaceholderPage::set_status_label(Gtk::Label *label)
{
    status_label_ = label;
}

void PlaceholderPage::load_from_config()
{
}
} // namespace zd_settings
