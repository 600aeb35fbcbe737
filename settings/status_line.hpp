#pragma once

// What a page says of its saves: on the window's shared status line, or,
// where no one sees that line (the page goes, or the running application
// has no window left), on standard error instead; once either way, in valid
// UTF-8. Main thread only.

#include <functional>
#include <string>

namespace Gtk
{
class Label;
}

namespace zd_settings
{

class StatusLine
{
  public:
    using Show = std::function<void(const std::string&)>;

    StatusLine() = default;
    // `show` stands for the label: it gets what the line would show.
    explicit StatusLine(Show show);

    // The window's label (not owned); without one nothing is shown.
    void set_label(Gtk::Label *label);
    Gtk::Label *label() const
    {
        return label_;
    }

    // Puts `text` on the line, or on standard error where no one sees it.
    void say(const std::string& text);
    // On the line alone: what is worth saying only to whoever sees it.
    void show(const std::string& text);
    // The standard error half of say() alone: what the line is not to show.
    void say_unseen(const std::string& text);

    // The page goes: the line is left alone from now on.
    void page_goes()
    {
        going_ = true;
    }
    // Whether what is said now reaches no one on the line.
    bool unseen() const;

  private:
    Gtk::Label *label_ = nullptr;
    Show show_;
    bool going_ = false;
};

} // namespace zd_settings
