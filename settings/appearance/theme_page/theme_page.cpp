/*
 * Builds the theme page: a title, a current-theme line with a spinner and Undo, the login-screen
 * check, and an overlay that holds the grouped preview cards. reload_catalogue() rereads the
 * bundles from disk and rebuilds the card groups only when the text digest of the cards differs
 * from what is already shown. A card click goes through apply(), which marks the page busy and
 * runs the bundle apply through run_theme_job. When the result comes back, on_applied() clears
 * busy, offers Undo for hooks_.undo_offer and reloads. Undo and the login check follow the same
 * pattern, and alive_ travels with each late callback so it can tell whether the page still
 * exists.
 */
#include "settings/appearance/theme_page/theme_page.hpp"

#include "settings/accessible_label.hpp"
#include "settings/appearance/css_theme_entry.hpp"
#include "settings/appearance/theme_apply.hpp"
#include "settings/appearance/theme_page/card_preview.hpp"
#include "settings/appearance/theme_page/theme_groups.hpp"
#include "settings/appearance/theme_page/theme_job.hpp"
#include "settings/appearance/user_config_paths.hpp"
#include "settings/locked_save.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <glibmm/ustring.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/flowbox.h>

#include <filesystem>

namespace zd_settings
{

namespace
{

// Content size, in pixels, that each card asks for its colour preview drawing area.
constexpr int card_preview_width = 160;
constexpr int card_preview_height = 56;

// Makes text safe to splice into Pango markup, as the title, the current-theme line and the group
// headers do.
std::string escaped(const std::string& text)
{
    return Glib::Markup::escape_text(text).raw();
}

// With the error_code overload, failures such as an unreadable parent directory come back as false
// instead of throwing, so they read as "does not exist".
bool file_exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Label aligned to the left edge; left empty, it is filled later with set_markup().
Gtk::Label *left_label(const std::string& text = "")
{
    auto *label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    return label;
}

// Selection is off because a click on the card's own button applies the theme; homogeneous gives
// every card the same size, and 1 to 12 per line lets the grid reflow with the window width.
Gtk::FlowBox *card_grid()
{
    auto *grid = Gtk::make_managed<Gtk::FlowBox>();
    grid->set_selection_mode(Gtk::SelectionMode::NONE);
    grid->set_homogeneous(true);
    grid->set_min_children_per_line(1);
    grid->set_max_children_per_line(12);
    grid->set_row_spacing(8);
    grid->set_column_spacing(8);
    return grid;
}

// Everything a card shows of its bundle, and what decides its group.
std::string card_content(const zd_shell::ThemeBundle& bundle)
{
    // The two preview colours are part of the digest, so a bundle whose CSS changes colour still
    // forces a rebuild even when its id and name stay the same.
    const auto [first, second] = zd_shell::css_preview_colours(bundle.css);
    return bundle.id + '\n' + bundle.name + '\n' + bundle.era + '\n' + bundle.license_summary +
        '\n' + first + '\n' + second;
}

// Digest of the page: one newline-joined entry per sorted bundle, compared in reload_catalogue()
// against shown_cards_. Because the entries follow the order from sorted_theme_bundles, a change
// of order also counts as a change. The list is never empty.
std::vector<std::string> cards_of(const zd_shell::ThemeCatalogue& catalogue)
{
    std::vector<std::string> cards;
    for (const auto *bundle : zd_shell::sorted_theme_bundles(catalogue, first_theme_id))
        cards.push_back(card_content(*bundle));
    // Without cards the page names the folders it looked in.
    if (cards.empty())
        cards.push_back(zd_shell::theme_bundle_dirs_text());
    return cards;
}

// With no license summary the tooltip is just the name; otherwise it is the name and the summary
// on two lines, both passed through valid_utf8 before they reach GTK.
std::string card_tooltip(const zd_shell::ThemeBundle& bundle)
{
    if (bundle.license_summary.empty())
        return valid_utf8(bundle.name);
    return Glib::ustring::compose(tr("%1\n%2"), valid_utf8(bundle.name),
        valid_utf8(bundle.license_summary)).raw();
}

} // namespace

ThemePage::ThemePage() : ThemePage(ThemePageHooks{})
{}

ThemePage::ThemePage(ThemePageHooks hooks) : Gtk::Box(Gtk::Orientation::VERTICAL, 12),
    hooks_(std::move(hooks))
{
    set_margin(16);
    add_css_class("theme-page");

    auto *title = Gtk::make_managed<Gtk::Label>();
    title->set_halign(Gtk::Align::START);
    // The translated title is escaped before it goes into the span, so a translation that contains
    // '<' or '&' cannot break the markup.
    title->set_markup("<span size='large'><b>" + escaped(tr("Theme")) + "</b></span>");
    append(*title);

    auto *description = left_label(tr("Pick a look for the whole desktop: panel, windows, "
        "icons, pointer and wallpaper. It changes right away, no need to log out."));
    description->set_wrap(true);
    append(*description);

    auto *current_row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    // Starts empty; reload_catalogue(), called at the end of the constructor, fills it.
    current_label = left_label();
    current_label->set_hexpand(true);
    current_row->append(*current_label);
    // The spinner and Undo start hidden; set_busy() and offer_undo() show them.
    busy_spinner = Gtk::make_managed<Gtk::Spinner>();
    busy_spinner->set_visible(false);
    set_accessible_label(*busy_spinner, tr("Changing the theme"));
    current_row->append(*busy_spinner);
    undo_button = Gtk::make_managed<Gtk::Button>(tr("Undo"));
    undo_button->set_tooltip_text(tr("Go back to the theme you had before"));
    undo_button->set_visible(false);
    current_row->append(*undo_button);
    append(*current_row);

    login_check = Gtk::make_managed<Gtk::CheckButton>(
        tr("Also use this theme's colours on the login screen"));
    login_check->set_tooltip_text(tr("Changes the login screen for everyone on this computer, "
        "so it asks for an administrator's password. Switching themes later doesn't change "
        "it."));
    // The check reflects only whether the drop-in file exists now, not which theme it holds. It is
    // set before the toggled handler is connected, so this does not ask for a password.
    login_check->set_active(file_exists(hooks_.login_dropin));
    append(*login_check);

    groups_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    // The overlay stacks busy_shield over groups_box, so while busy the pointer reaches the shield
    // instead of the cards.
    cards_overlay = Gtk::make_managed<Gtk::Overlay>();
    cards_overlay->set_child(*groups_box);
    set_accessible_label(*cards_overlay, tr("Themes"));
    busy_shield = Gtk::make_managed<Gtk::Box>();
    busy_shield->add_css_class("theme-busy-shield");
    busy_shield->set_visible(false);
    cards_overlay->add_overlay(*busy_shield);
    append(*cards_overlay);

    undo_button->signal_clicked().connect(sigc::mem_fun(*this, &ThemePage::on_undo_clicked));
    login_check->signal_toggled().connect(sigc::mem_fun(*this, &ThemePage::on_login_toggled));

    // shown_cards_ holds no value yet, so any digest differs from it and the first cards are built
    // here.
    reload_catalogue();
}

ThemePage::~ThemePage()
{
    // Cancels a pending Undo-hiding timeout, whose lambda captures this and would otherwise touch
    // undo_button after the page is gone.
    undo_timer.disconnect();
}

void ThemePage::reload_catalogue()
{
    // Rediscovers the bundles on every call; the result replaces the catalogue that apply(),
    // add_group() and rebuild_cards() read.
    catalogue = zd_shell::discover_theme_bundles(zd_shell::theme_bundle_dirs(),
        zd_shell::theme_dirs());

    const std::string current_id = zd_shell::current_theme_id(zd_shell::user_config_paths());
    // An empty id, or one the catalogue does not know, is shown as the built-in default.
    const zd_shell::ThemeBundle *current = current_id.empty() ? nullptr :
        catalogue.find(current_id);
    const std::string name = current ? current->name : tr("Built-in default");
    current_label->set_markup(tr_compose("Current theme: <b>%1</b>", escaped(valid_utf8(name))));

    // After an apply the bundles and their colours are usually unchanged, so the digest equals
    // shown_cards_ and the existing cards stay. Only a new, removed, reordered or edited bundle
    // rebuilds them.
    std::vector<std::string> cards = cards_of(catalogue);
    if (cards != shown_cards_)
    {
        shown_cards_ = std::move(cards);
        rebuild_cards();
    }

    // Reported on every reload while unreadable files remain, including the reload after each
    // successful apply or Undo.
    if (!catalogue.unreadable.empty())
    {
        status_.say(tr_compose_count("%1 theme file(s) could not be read and are hidden.",
            static_cast<long long>(catalogue.unreadable.size())));
    }
}

void ThemePage::rebuild_cards()
{
    // Removes every old header, grid and empty-state label before the groups are added again.
    while (auto *child = groups_box->get_first_child())
        groups_box->remove(*child);

    // Groups appear in this fixed order; add_group() skips any group for which bundles_for_group()
    // finds nothing, so only non-empty groups get a header.
    add_group(tr("Ombrix"), "", true);
    add_group(tr("Modern & cyberpunk"), "modern", false);
    add_group(tr("Classic computers"), "retro", false);
    // The empty-state note depends on the whole catalogue having no bundles, not on whether any
    // group was added.
    if (catalogue.bundles.empty())
    {
        auto *empty = left_label(tr_compose("No themes are installed. Theme packs (.theme "
            "files) are looked for in %1.", zd_shell::theme_bundle_dirs_text()));
        // The folders named may be longer than the window is wide.
        empty->set_wrap(true);
        // WORD_CHAR breaks inside a long path when no space fits, which plain word wrapping cannot
        // do.
        empty->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        empty->add_css_class("dim-label");
        groups_box->append(*empty);
    }
}

// Adds a bold header and a grid of cards for the bundles that bundles_for_group() picks for this
// era and brand. The header goes in only after the grid is filled, and an empty group adds
// nothing.
void ThemePage::add_group(const std::string& title, const std::string& era, bool brand)
{
    const auto bundles = bundles_for_group(catalogue, era, brand);
    if (bundles.empty())
        return;

    auto *grid = card_grid();
    // The grid carries the group title as its accessible name, because the visible header is a
    // separate label.
    set_accessible_label(*grid, title);
    for (const auto *bundle : bundles)
        append_named_card(*grid, *make_card(*bundle), bundle->name);

    auto *header = left_label();
    header->set_markup("<b>" + escaped(title) + "</b>");
    groups_box->append(*header);
    groups_box->append(*grid);
}

// Builds one clickable card: a drawing area with the bundle's two preview colours above its name.
// The click handler captures the id by value rather than the bundle, because reload_catalogue()
// replaces the catalogue the bundle lives in.
Gtk::Button *ThemePage::make_card(const zd_shell::ThemeBundle& bundle)
{
    auto *card = Gtk::make_managed<Gtk::Button>();
    card->add_css_class("theme-card");
    card->set_tooltip_text(card_tooltip(bundle));
    set_accessible_label(*card, bundle.name);

    auto *box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    auto *preview = Gtk::make_managed<Gtk::DrawingArea>();
    preview->set_content_width(card_preview_width);
    preview->set_content_height(card_preview_height);
    set_accessible_label(*preview, tr_compose("Colours of %1", bundle.name));
    auto *name = Gtk::make_managed<Gtk::Label>(valid_utf8(bundle.name));
    // Long names end in an ellipsis so each card keeps the homogeneous grid width.
    name->set_ellipsize(Pango::EllipsizeMode::END);
    box->append(*preview);
    box->append(*name);
    card->set_child(*box);

    const auto [first, second] = zd_shell::css_preview_colours(bundle.css);
    // The colours are worked out once here and captured by the draw function, so a redraw does not
    // parse the CSS again.
    preview->set_draw_func([colours = card_preview_colours(first, second)] (
        const Cairo::RefPtr<Cairo::Context>& cr, int width, int height)
    {
        draw_card_preview(cr, width, height, colours);
    });
    card->signal_clicked().connect([this, id = bundle.id]
    {
        apply(id);
    });
    return card;
}

bool ThemePage::busy() const
{
    return busy_;
}

void ThemePage::set_busy(bool busy)
{
    busy_ = busy;
    // The cards stay as drawn: the shield takes their clicks, apply() refuses
    // a start while busy (keyboard, accessibility actions), and the busy
    // state tells a screen reader.
    busy_shield->set_visible(busy);
    // GTK's accessible busy state is set through the C API on the page itself; the -1 ends the
    // list of states.
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()),
        GTK_ACCESSIBLE_STATE_BUSY, busy ? TRUE : FALSE, -1);
    // Unlike the cards, Undo and the login check are made insensitive, so neither can be used
    // while a job runs.
    undo_button->set_sensitive(!busy);
    login_check->set_sensitive(!busy);
    busy_spinner->set_visible(busy);
    busy_spinner->set_spinning(busy);
}

// Does nothing while busy or for an id the catalogue does not find. The bundle is copied into the
// worker lambda together with freshly read user paths, so the worker reads no page state. The
// waiting and result lambdas capture this, and alive_ is handed over with them.
void ThemePage::apply(const std::string& id)
{
    const zd_shell::ThemeBundle *bundle = busy_ ? nullptr : catalogue.find(id);
    if (!bundle)
        return;

    set_busy(true);
    run_theme_job([bundle = *bundle, paths = zd_shell::user_config_paths()]
        (const ThemeJobWaiting& waiting)
    {
        ThemeJobResult result;
        result.ok = zd_shell::apply_theme_bundle(bundle, paths, true, &result.error, waiting);
        return result;
    }, [this] { show_waiting(); }, [this, name = bundle->name] (const ThemeJobResult& result)
    {
        on_applied(name, result.ok, result.error);
    }, alive_);
}

// Called when the job reports that it is waiting for a lock; a call that comes after the job has
// finished shows nothing, because busy_ is already false.
void ThemePage::show_waiting()
{
    if (busy_)
        status_.show(lock_waiting_sentence());
}

// Busy is cleared first, so the page is usable whatever the outcome. A failure changes nothing
// else: no Undo offer and no reload. On success the order is message, Undo offer, reload (so the
// current-theme line shows the new name), then on_theme_changed.
void ThemePage::on_applied(const std::string& name, bool ok, const std::string& error)
{
    set_busy(false);
    if (!ok)
    {
        status_.say(tr_compose("Couldn't change the theme: %1", error));
        return;
    }

    status_.say(tr_compose("Theme changed to %1.", name));
    offer_undo();
    reload_catalogue();
    theme_changed();
}

// Shows Undo and restarts its hiding timer, so each apply gives a full hooks_.undo_offer. With the
// default 15000 ms, an apply made 10 s into an earlier offer hides Undo at 25 s rather than at 15
// s.
void ThemePage::offer_undo()
{
    undo_button->set_visible(true);
    undo_timer.disconnect();
    undo_timer = Glib::signal_timeout().connect([this]
    {
        undo_button->set_visible(false);
        // Returning false makes the timeout fire only once.
        return false;
    }, static_cast<unsigned>(hooks_.undo_offer.count()));
}

// Reverts on a worker just as apply() does. undo_left is worked out only after a failure, by
// asking whether the snapshot survived, so the button can stay.
void ThemePage::on_undo_clicked()
{
    if (busy_)
        return;
    set_busy(true);
    run_theme_job([paths = zd_shell::user_config_paths()] (const ThemeJobWaiting& waiting)
    {
        ThemeJobResult result;
        result.ok = zd_shell::revert_theme_bundle(paths, true, &result.error, waiting);
        result.undo_left = !result.ok && zd_shell::theme_undo_available(paths);
        return result;
    }, [this] { show_waiting(); }, [this] (const ThemeJobResult& result)
    {
        on_undone(result.ok, result.error, result.undo_left);
    }, alive_);
}

void ThemePage::on_undone(bool reverted, const std::string& error, bool undo_left)
{
    set_busy(false);
    // Nothing changed: the way back stays, for the time an apply gives it.
    if (!reverted && undo_left)
    {
        status_.say(tr_compose("Couldn't undo the theme change: %1", error));
        offer_undo();
        return;
    }
    // A failure with no snapshot left is reported as "Nothing to undo" and its error text is
    // dropped. The button and its timer go, and the page still reloads and calls on_theme_changed.
    status_.say(reverted ? tr("Went back to your previous theme.") : tr("Nothing to undo."));
    undo_timer.disconnect();
    undo_button->set_visible(false);
    reload_catalogue();
    theme_changed();
}

// Ignored while set_login_check() moves the check itself. Turning the check on needs a recorded
// current theme. The request goes through ask_admin with that id or "default", and the check is
// flipped back at once until on_login_result() confirms the change.
void ThemePage::on_login_toggled()
{
    if (updating_login_check)
        return;

    const bool wanted = login_check->get_active();
    const std::string current_id = zd_shell::current_theme_id(zd_shell::user_config_paths());
    if (wanted && current_id.empty())
    {
        set_login_check(false);
        status_.say(tr("Pick a theme first."));
        return;
    }

    const std::string message = wanted ?
        tr_compose("Use the %1 colours on the login screen for everyone on this computer.",
            current_id) :
        tr("Put the login screen back to its usual look for everyone on this computer.");
    const std::vector<std::string> args = {"login-theme", wanted ? current_id : "default"};
    // A weak copy of alive_ lets the callback see that the page was destroyed and skip
    // on_login_result().
    std::weak_ptr<bool> alive = alive_;
    ask_admin(*this, message, args, [this, alive, wanted] (const zd_shell::AdminResult& result)
    {
        if (!alive.expired())
            on_login_result(wanted, result);
    }, hooks_.admin);
    // The check keeps its old state until the change went through.
    set_login_check(!wanted);
}

void ThemePage::on_login_result(bool wanted, const zd_shell::AdminResult& result)
{
    // On success the check ends at the wanted state; on failure it ends at the opposite, which is
    // the state it had before the toggle. For example, wanted true with result.ok false leaves it
    // off.
    set_login_check(result.ok == wanted);
    if (!result.ok)
        status_.say(result.message);
    else if (wanted)
        status_.say(tr("The login screen now uses this theme's colours."));
    else
        status_.say(tr("The login screen is back to its usual look."));
}

// Wraps set_active() in updating_login_check, so the toggled signal it raises is ignored by
// on_login_toggled().
void ThemePage::set_login_check(bool active)
{
    updating_login_check = true;
    login_check->set_active(active);
    updating_login_check = false;
}

// on_theme_changed may be empty when nothing has assigned it.
void ThemePage::theme_changed()
{
    if (on_theme_changed)
        on_theme_changed();
}

} // namespace zd_settings
