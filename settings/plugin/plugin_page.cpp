/*
 * Builds and drives the page of one configuration section. reload fills the header and
 * description, syncs the Enabled check and commits pending text, and rebuild then replaces every
 * row with one OptionRow per registered option. A write has two steps: set_value changes the
 * in-memory store, and write_value saves inside saves_.run once the edit lock is had. When a save
 * fails, report_failed_write undoes the in-memory change and shows the stored value again.
 * Debounced edits go through debouncer, keyed by option path, to run_deferred_write, and alive
 * keeps failure paths away from the rows once the destructor has started.
 */
#include "settings/plugin/plugin_page.hpp"

#include "settings/plugin/option_metadata.hpp"
#include "settings/plugin/option_row.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/text.hpp"

#include <wayfire/config/xml.hpp>

#include <glibmm/markup.h>

#include <algorithm>
#include <memory>

namespace zd_settings
{
const std::set<std::string> non_plugin_sections = {"core", "input", "workarounds", "output"};

namespace
{
Gtk::Label *message_label(const std::string& text)
{
    auto *label = Gtk::make_managed<Gtk::Label>(text);
    label->set_halign(Gtk::Align::START);
    label->set_wrap(true);
    return label;
}
} // namespace

// The enabled handler is connected before reload, but sync_enabled_check raises syncing, so
// setting the check during construction writes nothing.
PluginPage::PluginPage(ConfigDomain domain_, std::string section_, std::string title_,
    std::string description_, std::string category_) :
    Gtk::Box(Gtk::Orientation::VERTICAL, 8), domain(domain_), section(std::move(section_)),
    title(std::move(title_)), description(std::move(description_)),
    category(std::move(category_))
{
    set_margin(16);

    header_label = Gtk::make_managed<Gtk::Label>();
    header_label->set_wrap(true);
    header_label->set_halign(Gtk::Align::START);
    header_label->set_xalign(0);
    header_label->set_hexpand(true);

    description_label = Gtk::make_managed<Gtk::Label>();
    description_label->set_wrap(true);
    description_label->set_halign(Gtk::Align::START);
    description_label->set_xalign(0);
    description_label->add_css_class("dim-label");

    enabled_check = Gtk::make_managed<Gtk::CheckButton>(tr("Enabled (loaded in core/plugins)"));
    enabled_check->set_visible(false);

    rows_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);

    append(*header_label);
    append(*description_label);
    append(*enabled_check);
    append(*rows_box);

    enabled_check->signal_toggled().connect(sigc::mem_fun(*this, &PluginPage::on_enabled_toggled));
    // Leaving the page writes text rows that were edited but not set.
    unmap_connection = signal_unmap().connect(sigc::mem_fun(*this, &PluginPage::commit_text_rows));
    reload();
}

PluginPage::~PluginPage()
{
    // Cleared first, so failure reports raised by the steps below do not touch rows or the check.
    alive = false;
    status_.page_goes();
    unmap_connection.disconnect();
    // Text commits and debounced writes are started before saves_.finish, so the writes they start
    // are among what it finishes.
    commit_text_rows();
    debouncer.flush();
    // What still waits for the edit lock is written now, or said.
    saves_.finish();
}

bool PluginPage::is_shell() const
{
    // Any domain other than the compositor counts as shell.
    return domain != ConfigDomain::compositor;
}

bool PluginPage::has_enabled_check() const
{
    // For example, "core" is a compositor section but gets no Enabled check, and no shell section
    // ever gets one.
    return !is_shell() && !non_plugin_sections.count(section);
}

void PluginPage::reload()
{
    header_label->set_markup("<b>" + Glib::Markup::escape_text(valid_utf8(title)).raw() +
        "</b>  <span alpha=\"60%\">(" + Glib::Markup::escape_text(valid_utf8(section)).raw() +
        " \u00b7 " + Glib::Markup::escape_text(valid_utf8(category)).raw() + ")</span>");
    description_label->set_text(valid_utf8(description.empty() ?
        tr_compose("Plugin section: %1", section) : description));
    sync_enabled_check();
    // Done before rebuild destroys the rows, so text typed but not set is not lost.
    commit_text_rows();
    rebuild();
}

void PluginPage::sync_enabled_check()
{
    syncing = true;
    if (!has_enabled_check())
    {
        enabled_check->set_visible(false);
    } else
    {
        enabled_check->set_visible(true);
        std::string plugins;
        // The check is on when the section name is one of the list's items; a missing core/plugins
        // option gives an empty list and an unchecked box.
        if (auto option = config_store().compositor.get_option("core/plugins"))
            plugins = option->get_value_str();
        const auto items = split_list_value(plugins);
        enabled_check->set_active(std::find(items.begin(), items.end(), section) != items.end());
    }

    syncing = false;
}

void PluginPage::on_enabled_toggled()
{
    if (syncing || !has_enabled_check())
        return;

    // The list is changed and saved once the edit lock is had; a later
    // toggle takes the place of one that waits.
    const bool enabled = enabled_check->get_active();
    saves_.run("core/plugins", [this, enabled] {
        std::string error;
        if (config_store().set_plugin_enabled(section, enabled, &error))
        {
            status_.say(tr_compose(enabled ? "Enabled %1 — changes apply immediately" :
                "Disabled %1 — changes apply immediately", section));
            return;
        }

        // The list is not saved: show what is, and keep it from a later save.
        config_store().discard_change("core", "plugins");
        report_failed_plugins_change(error);
    }, [this](const std::string& lock_error) { report_failed_plugins_change(lock_error); });
}

void PluginPage::report_failed_plugins_change(const std::string& error)
{
    // While the page is going, the check is not touched; only the status line is updated.
    if (alive)
        sync_enabled_check();
    status_.say(tr_compose("Couldn't save: %1",
        error.empty() ? tr("Could not change plugins list") : error));
}

void PluginPage::clear_rows()
{
    // The frames come out of the box before the OptionRow objects go, so no row is destroyed while
    // its frame is still shown.
    while (Gtk::Widget *child = rows_box->get_first_child())
        rows_box->remove(*child);
    rows.clear();
}

void PluginPage::rebuild()
{
    clear_rows();

    const ConfigStore& store = config_store();
    const auto& manager = is_shell() ? store.shell : store.compositor;
    auto config_section = manager.get_section(section);
    // A missing section or one with no registered options shows a message row instead of options.
    if (!config_section)
    {
        rows_box->append(*message_label(tr("Section missing from config.")));
        return;
    }

    const auto options = config_section->get_registered_options();
    if (options.empty())
    {
        rows_box->append(*message_label(tr("No options in this plugin.")));
        return;
    }

    for (const auto& option : options)
    {
        if (!option)
            continue;

        const std::string name = option->get_name();
        // A null node yields empty metadata, so the row falls back to the option name as its
        // title.
        OptionMetadata metadata = read_option_metadata(wf::config::xml::get_option_xml_node(option));
        auto row = std::make_unique<OptionRow>(*this, make_option_binding(domain, section, name),
            name, metadata, option->get_value_str());
        rows_box->append(row->frame());
        rows.push_back(std::move(row));
    }
}

bool PluginPage::set_value(const OptionBinding& binding, const std::string& value,
    std::string *error)
{
    ConfigStore& store = config_store();
    std::string before;
    // Only shell options record their earlier value; a failed compositor write is undone through
    // discard_change instead.
    if (binding.domain != ConfigDomain::compositor)
    {
        if (auto option = store.find_option(binding.domain, binding.section, binding.option))
            before = option->get_value_str();
    }

    if (store.set_option(binding.domain, binding.section, binding.option, value, error))
    {
        // emplace keeps an existing entry, so the first value before the unsaved changes is the
        // one restored: 5 changed to 6 and then to 7 before any save still restores 5.
        if (binding.domain != ConfigDomain::compositor)
            unsaved_shell_values.emplace(binding.path, before);
        return true;
    }

    // error may be null; a reason given by the store is kept as it is.
    if (error && error->empty())
        *error = tr_compose("Rejected: %1", binding.path);
    return false;
}

bool PluginPage::write_value(const OptionBinding& binding, const std::string& value,
    std::string *error)
{
    ConfigStore& store = config_store();
    if (binding.domain == ConfigDomain::compositor)
        return store.save_compositor_changes(error);

    if (!store.set_and_save_shell_option(binding.section, binding.option, value, error))
        return false;
    // Once saved, there is nothing left to restore.
    unsaved_shell_values.erase(binding.path);
    return true;
}

void PluginPage::undo_failed_write(const OptionBinding& binding)
{
    ConfigStore& store = config_store();
    if (binding.domain == ConfigDomain::compositor)
    {
        config_store().discard_change(binding.section, binding.option);
    } else if (auto saved = unsaved_shell_values.find(binding.path);
               saved != unsaved_shell_values.end())
    {
        if (auto option = store.find_option(binding.domain, binding.section, binding.option))
            option->set_value_str(saved->second);
        unsaved_shell_values.erase(saved);
    }

    if (alive)
        show_stored_value(binding);
}

std::string PluginPage::failed_write_text(const std::string& error) const
{
    return tr_compose("Couldn't save: %1", error.empty() ? tr("Could not write settings.") : error);
}

bool PluginPage::apply_value(const OptionBinding& binding, const std::string& value)
{
    std::string error;
    if (!set_value(binding, value, &error))
    {
        status_.say(error);
        return false;
    }

    // The write runs once the edit lock is had; false when it ran and failed.
    auto wrote = std::make_shared<bool>(true);
    saves_.run(binding.path, [this, binding, value, wrote] {
        std::string write_error;
        if (write_value(binding, value, &write_error))
        {
            status_.say(tr("Updated."));
            return;
        }
        *wrote = false;
        report_failed_write(binding, write_error);
    }, [this, binding](const std::string& lock_error) {
        report_failed_write(binding, lock_error);
    });
    return *wrote;
}

void PluginPage::report_failed_write(const OptionBinding& binding, const std::string& error)
{
    undo_failed_write(binding);
    status_.say(failed_write_text(error));
}

void PluginPage::apply_value_debounced(const OptionBinding& binding, const std::string& value)
{
    std::string error;
    if (!set_value(binding, value, &error))
    {
        status_.say(error);
        return;
    }

    // Scheduling again under the same path replaces the pending write, so only the last value is
    // written.
    debouncer.schedule(binding.path, [this, binding, value] {
        run_deferred_write(binding, value);
    });
    // While a save waits for the lock, the line says so until it is had.
    if (!saves_.waiting())
        status_.say(tr("Changed."));
}

void PluginPage::run_deferred_write(const OptionBinding& binding, const std::string& value)
{
    // The value is set again inside the task, so the write stores this value even if the store
    // changed while the write waited.
    saves_.run(binding.path, [this, binding, value] {
        std::string error;
        if (!set_value(binding, value, &error))
        {
            status_.say(error);
            return;
        }

        // Cleared so write_value starts with an empty error and failed_write_text can tell when no
        // reason was given.
        error.clear();
        if (write_value(binding, value, &error))
        {
            status_.say(tr("Saved. Changes apply right away."));
            return;
        }

        report_failed_write(binding, error);
    }, [this, binding](const std::string& lock_error) {
        report_failed_write(binding, lock_error);
    });
}

void PluginPage::commit_text_rows()
{
    for (const auto& row : rows)
        row->commit_text();
}

void PluginPage::reset_option(const OptionBinding& binding)
{
    // Cancelled first, so a pending debounced edit cannot overwrite the default after it.
    debouncer.cancel(binding.path);
    auto option = config_store().find_option(binding.domain, binding.section, binding.option);
    if (!option)
        return;
    // The live value stays until the write, so a failed write can put it back.
    apply_value(binding, option->get_default_value_str());
    // Whether the write succeeded, failed or still waits, the row shows what the store holds now.
    show_stored_value(binding);
}

void PluginPage::show_stored_value(const OptionBinding& binding)
{
    auto option = config_store().find_option(binding.domain, binding.section, binding.option);
    for (const auto& row : rows)
    {
        // Each row bound to the same path is updated; none is when the store no longer has the
        // option.
        if (option && row->binding().path == binding.path)
            row->show_value(option->get_value_str());
    }
}
} // namespace zd_settings
