/*
 * Builds the Startup Apps page and turns its Add and Remove actions into edits of the autostart
 * section of the compositor INI file. Each edit goes to saves_ with a label, a job and a failure
 * handler; the job writes the file with ini_set_value or ini_remove_key, reports through status_,
 * then reload_after_edit rereads the live values and rebuilds the rows with refresh. Success and
 * failure both end in that reload, so the rows show what the file holds after the attempt.
 */
#include "settings/startup/startup_page.hpp"

#include "settings/accessible_label.hpp"
#include "settings/startup/autostart_entries.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/markup.h>
#include <gtkmm/button.h>

namespace zd_settings
{
namespace
{

Gtk::Label *left_label(const std::string& text)
{
    auto *label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    return label;
}

// Only spaces and tabs count as blank; empty text counts as blank too, since nothing is found.
bool only_blanks(const std::string& text)
{
    return text.find_first_not_of(" \t") == std::string::npos;
}
} // namespace

StartupPage::StartupPage()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10)
{
    set_margin(16);

    auto *title = Gtk::make_managed<Gtk::Label>();
    title->set_markup("<span size='large'><b>" + Glib::Markup::escape_text(tr("Startup Apps")) +
        "</b></span>");
    title->set_xalign(0);
    append(*title);

    auto *intro = left_label(tr("These programs start every time you log in."));
    intro->add_css_class("dim-label");
    append(*intro);

    rows_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    append(*rows_box);

    auto *add_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    command_entry = Gtk::make_managed<Gtk::Entry>();
    command_entry->set_placeholder_text(tr("Command to run, e.g. firefox"));
    set_accessible_label(*command_entry, tr("Command to run"));
    command_entry->set_hexpand(true);
    auto *add_button = Gtk::make_managed<Gtk::Button>(tr("Add"));
    add_box->append(*command_entry);
    add_box->append(*add_button);
    append(*add_box);

    // The button and Enter share add_entry; refresh then lists the file's rows as the page is
    // built.
    add_button->signal_clicked().connect(sigc::mem_fun(*this, &StartupPage::add_entry));
    command_entry->signal_activate().connect(sigc::mem_fun(*this, &StartupPage::add_entry));
    refresh();
}

StartupPage::~StartupPage()
{
    // What still waits for the edit lock is written now, or said.
    saves_.finish();
}

void StartupPage::refresh()
{
    // Every old row goes, the empty-list message included, before the file is read again.
    while (auto *child = rows_box->get_first_child())
        rows_box->remove(*child);

    // Only the user's compositor file is read, through read_autostart_entries, so the shell's own
    // entry never gets a row.
    const auto entries = read_autostart_entries(config_store().compositor_ini_path);
    if (entries.empty())
    {
        rows_box->append(*left_label(tr("Nothing starts automatically yet.")));
        return;
    }

    for (const auto& [key, command] : entries)
        add_row(key, command);
}

void StartupPage::add_row(const std::string& key, const std::string& command)
{
    auto *row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    // The label shows the command made valid UTF-8, while the key captured for Remove stays the
    // raw one, so a command that is not UTF-8 still shows and can still be removed.
    auto *label = left_label(valid_utf8(command));
    label->set_hexpand(true);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    auto *remove = Gtk::make_managed<Gtk::Button>(tr("Remove"));
    set_accessible_label(*remove, tr_compose("Remove %1", command));
    remove->signal_clicked().connect([this, key] { remove_entry(key); });
    row->append(*label);
    row->append(*remove);
    rows_box->append(*row);
}

void StartupPage::add_entry()
{
    const std::string text = command_entry->get_text();
    // Blank text writes nothing, says nothing and stays in the field.
    if (only_blanks(text))
        return;

    // A failed write says why and still reloads, so the rows match the file as it stands after the
    // attempt.
    const auto failed = [this](const std::string& error) {
        status_.say(tr_compose("Couldn't save: %1", error));
        reload_after_edit();
    };
    saves_.run("add " + text, [this, text, failed] {
        const std::string& path = config_store().compositor_ini_path;
        // The key is made from the file as read when the job runs, so each earlier Add is seen:
        // three Adds of one command give foo_bar, foo_bar_2 and foo_bar_3.
        const std::string key = make_autostart_key(text, read_autostart_entries(path));
        std::string error;
        if (!ini_set_value(path, autostart_section, key, text, &error))
        {
            failed(error);
            return;
        }
        status_.say(tr("Added. It will start next time you log in."));
        // What was typed since stays for the next Add.
        if (command_entry->get_text().raw() == text)
            command_entry->set_text("");
        reload_after_edit();
    }, failed);
}

void StartupPage::remove_entry(const std::string& key)
{
    const auto failed = [this](const std::string& error) {
        status_.say(tr_compose("Couldn't save: %1", error));
        reload_after_edit();
    };
    saves_.run("remove " + key, [this, key, failed] {
        std::string error;
        // Success depends only on what ini_remove_key returns, so a key another program already
        // deleted still ends in "Removed.".
        if (!ini_remove_key(config_store().compositor_ini_path, autostart_section, key, &error))
        {
            failed(error);
            return;
        }
        status_.say(tr("Removed."));
        reload_after_edit();
    }, failed);
}

void StartupPage::reload_after_edit()
{
    // Only the values: parsing the metadata again would grow the process
    // with every edit.
    config_store().reload_user_values();
    // The rows are rebuilt after the values, from the file that was just written.
    refresh();
}
} // namespace zd_settings
