/*
 * Sends a page's messages to the window's label and to the optional `show` callback, and falls
 * back to standard error once the page is going or no window is left. Each path passes the text
 * through valid_utf8 first.
 */
#include "settings/status_line.hpp"

#include "settings/application_hold.hpp"
#include "shell/storage/text.hpp"

#include <gtkmm/label.h>

#include <iostream>
#include <utility>

namespace zd_settings
{

StatusLine::StatusLine(Show show) : show_(std::move(show))
{}

void StatusLine::set_label(Gtk::Label *label)
{
    label_ = label;
}

bool StatusLine::unseen() const
{
    return going_ || no_window_left();
}

void StatusLine::show(const std::string& text)
{
    // After page_goes() nothing reaches the label or the callback.
    if (going_)
        return;
    const std::string line = valid_utf8(text);
    if (label_)
        label_->set_text(line);
    if (show_)
        show_(line);
}

void StatusLine::say(const std::string& text)
{
    show(text);
    say_unseen(text);
}

void StatusLine::say_unseen(const std::string& text)
{
    // Empty text is never written to standard error.
    if (unseen() && !text.empty())
        std::cerr << "zd-settings: " << valid_utf8(text) << "\n";
}

} // namespace zd_settings
