#pragma once

// The text entry of a settings row: writes on Enter (or a Set button) and
// when it is left changed, and once more when its page is left or goes
// (commit). The entry shows the stored value as valid UTF-8; until the user
// changes that text, writing writes the stored bytes unchanged.

#include <gtkmm/entry.h>
#include <sigc++/trackable.h>

#include <functional>
#include <string>

namespace zd_settings
{
class TextEntryRow : public sigc::trackable
{
  public:
    // Stores a value; false when it was not stored, after the owner has put
    // what is stored back with show().
    using Write = std::function<bool(const std::string& value)>;

    TextEntryRow(Gtk::Entry& entry, Write write);

    TextEntryRow(const TextEntryRow&) = delete;
    TextEntryRow& operator =(const TextEntryRow&) = delete;

    // Shows the stored value without writing it.
    void show(const std::string& stored);
    // Writes what the entry stands for.
    void write();
    // Writes only when the user changed the text since it was shown or
    // written.
    void commit();
    // The stored bytes while the text is as shown, else the text.
    std::string value() const;

  private:
    bool edited() const;

    Gtk::Entry& entry_;
    Write write_;
    std::string stored_;
    Glib::ustring shown_;
};
} // namespace zd_settings
