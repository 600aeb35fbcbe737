/*
 * Binds a Gtk::Entry to a write callback: Enter writes, and leaving focus writes only when the
 * text was changed. stored_ keeps the exact stored bytes and shown_ the text displayed after UTF-8
 * repair, so an unchanged entry writes the original bytes back.
 */
#include "settings/text_entry_row.hpp"

#include "shell/storage/text.hpp"

#include <gtkmm/eventcontrollerfocus.h>

namespace zd_settings
{
TextEntryRow::TextEntryRow(Gtk::Entry& entry, Write write) : entry_(entry), write_(std::move(write))
{
    entry_.signal_activate().connect(sigc::mem_fun(*this, &TextEntryRow::write));
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_leave().connect(sigc::mem_fun(*this, &TextEntryRow::commit));
    entry_.add_controller(focus);
}

void TextEntryRow::show(const std::string& stored)
{
    stored_ = stored;
    entry_.set_text(valid_utf8(stored));
    shown_ = entry_.get_text();
}

bool TextEntryRow::edited() const
{
    return entry_.get_text() != shown_;
}

std::string TextEntryRow::value() const
{
    return edited() ? entry_.get_text().raw() : stored_;
}

void TextEntryRow::write()
{
    // Both are captured before write_ runs, since a failing write_ puts the stored value back with
    // show() and so replaces the entry's text.
    const std::string written = value();
    const Glib::ustring text = entry_.get_text();
    if (write_(written))
    {
        stored_ = written;
        shown_ = text;
    }
}

void TextEntryRow::commit()
{
    if (edited())
        write();
}
} // namespace zd_settings
