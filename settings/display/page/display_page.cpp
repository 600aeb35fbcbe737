// The Displays page: its widgets, the detection of monitors, the monitor,
// size and refresh lists, the details text and the button rules.

#include "settings/display/page/display_page.hpp"

#include "settings/accessible_label.hpp"
#include "settings/display/monitor_probe.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/markup.h>
#include <glibmm/ustring.h>
#include <gtkmm/stringlist.h>

#include <cmath>
#include <utility>

namespace zd_settings
{
namespace
{
using zd_shell::DisplayMode;
using zd_shell::DisplayOutput;

// Wrapping, start-aligned secondary text; make_managed hands ownership to the container it is
// appended to.
Gtk::Label *dim_label(const std::string& text)
{
    auto *label = Gtk::make_managed<Gtk::Label>(text);
    label->set_halign(Gtk::Align::START);
    label->set_wrap(true);
    label->add_css_class("dim-label");
    return label;
}

// Builds one labelled row and returns its dropdown with no model yet. The fixed 120-pixel label
// width lines the three dropdowns up. set_labelled_by gives the dropdown the label as its
// accessible name.
Gtk::DropDown *add_list_row(Gtk::Box& page, const char *title)
{
    auto *row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto *label = Gtk::make_managed<Gtk::Label>(tr(title));
    label->set_halign(Gtk::Align::START);
    label->set_size_request(120, -1);
    auto *dropdown = Gtk::make_managed<Gtk::DropDown>();
    dropdown->set_hexpand(true);
    set_labelled_by(*dropdown, *label);
    row->append(*label);
    row->append(*dropdown);
    page.append(*row);
    return dropdown;
}

Gtk::Button *make_button(const char *text, const char *tooltip)
{
    auto *button = Gtk::make_managed<Gtk::Button>(tr(text));
    button->set_tooltip_text(tr(tooltip));
    // With larger text the row of buttons would be wider than the page:
    // the words wrap instead (relabelling keeps the label).
    if (auto *label = dynamic_cast<Gtk::Label*>(button->get_child()))
    {
        label->set_wrap(true);
        label->set_justify(Gtk::Justification::CENTER);
    }
    return button;
}

// Replaces the whole list. The selection handlers ignore the change only while refilling is set,
// which is why every refill raises it.
void set_texts(Gtk::DropDown& dropdown, const std::vector<Glib::ustring>& texts)
{
    dropdown.set_model(Gtk::StringList::create(texts));
}

// The index selected in `dropdown` when it addresses an entry of a list of
// `count`, else `count`.
std::size_t selection(const Gtk::DropDown *dropdown, std::size_t count)
{
    // A missing dropdown and GTK_INVALID_LIST_POSITION both fall out of range and map to count,
    // the none value that callers test with >= count. Example: count 3 with selected 5 gives 3.
    const guint selected = dropdown ? dropdown->get_selected() : GTK_INVALID_LIST_POSITION;
    return selected < count ? selected : count;
}

// Names and models are shown made valid; the records keep their bytes.
std::string monitor_list_text(const DisplayOutput& output)
{
    // Example: model X with name DP-1 gives "X (DP-1)"; no model gives "DP-1"; neither gives
    // "Monitor". A disabled output adds " — off".
    const std::string model = valid_utf8(output.model);
    const std::string name = valid_utf8(output.name);
    std::string text;
    if (!model.empty())
        text = name.empty() ? model
                            : Glib::ustring::compose(tr("%1 (%2)"), Glib::ustring(model),
                                  Glib::ustring(name))
                                  .raw();
    else
        text = name.empty() ? tr("Monitor") : name;
    return output.enabled ? text : tr_compose("%1 — off", text);
}

std::string details_heading(const DisplayOutput& output)
{
    // Unlike the list text there is no placeholder, so both empty give an empty heading.
    const std::string model = valid_utf8(output.model);
    const std::string name = valid_utf8(output.name);
    if (model.empty())
        return name;
    if (name.empty())
        return model;
    return Glib::ustring::compose(tr("%1 · %2"), Glib::ustring(model), Glib::ustring(name)).raw();
}

// A missing or too old wlr-randr is named as such; anything else asks for
// the compositor.
std::string probe_failure_status(zd_shell::DisplayToolProblem problem)
{
    // Every enumerator is handled; none falls out of the switch to the general message.
    switch (problem)
    {
    case zd_shell::DisplayToolProblem::missing:
        return tr("We couldn't find your monitors: wlr-randr is not installed. Please install it.");
    case zd_shell::DisplayToolProblem::too_old:
        return tr("We couldn't find your monitors: this wlr-randr is too old, it cannot report "
                  "them as JSON (--json). Please install a newer wlr-randr.");
    case zd_shell::DisplayToolProblem::repeated_output:
        return tr("We couldn't use the list of your monitors: wlr-randr named one monitor "
                  "twice. Nothing was changed.");
    case zd_shell::DisplayToolProblem::none:
        break;
    }
    return tr("We couldn't find your monitors. Please ensure Zandre is active.");
}

// Panel diagonal in whole inches from the physical size in millimetres.
long long diagonal_inches(const DisplayOutput& output)
{
    // Example: 597x336 mm is 23.50x13.23 in, a diagonal of 26.97, shown as 27. This is called only
    // for a positive width; a zero height then gives the width alone.
    const double w = output.physical_width / 25.4;
    const double h = output.physical_height / 25.4;
    return std::llround(std::sqrt(w * w + h * h));
}
} // namespace

DisplayPage::DisplayPage() : Gtk::Box(Gtk::Orientation::VERTICAL, 12)
{
    // The order matters: connect_handlers dereferences the widget pointers that build_widgets
    // sets.
    build_widgets();
    connect_handlers();
    details_label->set_text(tr("Click “Detect displays” to read what the compositor reports. "
                               "We never invent modes, and we do not touch the GPU until you ask."));
}

void DisplayPage::build_widgets()
{
    // Every widget is managed and appended, so the page owns them and the member pointers live as
    // long as the page.
    set_margin(16);

    auto *title = Gtk::make_managed<Gtk::Label>();
    title->set_markup("<b>" + Glib::Markup::escape_text(tr("Displays")) + "</b>");
    title->set_halign(Gtk::Align::START);
    append(*title);
    append(*dim_label(tr("Find your monitors, pick a size and smoothness, then Use this display "
                         "mode. We only use modes your hardware lists — no guessing.")));

    canvas_frame = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    canvas_frame->add_css_class("display-layout-canvas");
    canvas_frame->set_size_request(-1, 220);
    canvas = Gtk::make_managed<Gtk::Fixed>();
    canvas->set_hexpand(true);
    canvas->set_vexpand(true);
    canvas_frame->append(*canvas);
    canvas_frame->set_visible(false);
    append(*canvas_frame);

    monitor_dropdown = add_list_row(*this, "Monitor");
    size_dropdown = add_list_row(*this, "Size");
    rate_dropdown = add_list_row(*this, "Smoothness");

    details_label = dim_label("");
    append(*details_label);

    auto *buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    detect_button = make_button("Detect displays",
        "Look up what your screen can do (safe — does not change anything yet)");
    apply_mode_button = make_button("Use this display mode",
        "Change the screen to the size and smoothness you picked");
    apply_mode_button->add_css_class("suggested-action");
    // Both apply buttons start off; only the sensitivity updates made after a probe turn them on.
    apply_mode_button->set_sensitive(false);
    apply_layout_button =
        make_button("Apply layout", "Move your monitors the way you dragged them");
    apply_layout_button->set_sensitive(false);
    buttons->append(*detect_button);
    buttons->append(*apply_mode_button);
    buttons->append(*apply_layout_button);
    append(*buttons);

    confirm_bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    confirm_label = Gtk::make_managed<Gtk::Label>(tr("Keep these display settings?"));
    confirm_label->set_halign(Gtk::Align::START);
    confirm_label->set_hexpand(true);
    confirm_label->set_wrap(true);
    confirm_label->set_xalign(0);
    keep_button = make_button("Keep", "Keep the new screen settings");
    keep_button->add_css_class("suggested-action");
    revert_button = make_button("Revert", "Go back to the screen settings you had before");
    confirm_bar->append(*confirm_label);
    confirm_bar->append(*keep_button);
    confirm_bar->append(*revert_button);
    confirm_bar->set_visible(false);
    append(*confirm_bar);
}

void DisplayPage::connect_handlers()
{
    // A click probes without force, so a display change awaiting confirmation blocks it.
    detect_button->signal_clicked().connect([this] { start_probe(false); });
    apply_mode_button->signal_clicked().connect([this] { apply_selected_mode(); });
    apply_layout_button->signal_clicked().connect([this] { apply_pending_layout(); });
    keep_button->signal_clicked().connect([this] { keep_display_settings(); });
    revert_button->signal_clicked().connect([this] { revert_layout(""); });
    monitor_changed_connection = monitor_dropdown->property_selected().signal_changed().connect(
        [this] { on_monitor_selected(); });
    // Refills set a selection themselves; refilling keeps that from starting a second, nested rate
    // refill or sensitivity update.
    size_changed_connection = size_dropdown->property_selected().signal_changed().connect([this] {
        if (!refilling)
            fill_rate_list();
    });
    rate_changed_connection = rate_dropdown->property_selected().signal_changed().connect([this] {
        if (!refilling)
            update_apply_mode_sensitivity();
    });
}

void DisplayPage::on_monitor_selected()
{
    // While dragging only the highlight moves; otherwise the whole visualisation is redrawn.
    if (refilling)
        return;
    fill_size_list();
    if (dragging)
        update_selected_highlight();
    else
        update_layout_visualization();
}

void DisplayPage::start_probe(bool force)
{
    // A probe already running makes further requests no-ops, forced or not.
    if (confirm.probing)
        return;
    if (!force && !confirm.can_start_change())
    {
        status_.say(tr("Wait for the current display change to be confirmed first."));
        return;
    }
    // probing is set first, so a second click during the probe is ignored.
    confirm.probing = true;
    detect_button->set_sensitive(false);
    detect_button->set_label(tr("Detecting…"));
    update_apply_mode_sensitivity();
    update_apply_layout_sensitivity();
    details_label->set_text(tr("Detecting displays…"));
    if (!force)
        status_.say(tr("Looking for your monitors…"));

    // alive is copied into the closure, so a result that arrives after the page is gone is dropped
    // by the copy's flag. On refusal the callback runs before probe_displays_async returns, so
    // on_probe_result can run inside start_probe.
    zd_shell::probe_displays_async([this, alive = alive](zd_shell::DisplayProbeResult result) {
        if (*alive)
            on_probe_result(std::move(result));
    });
}

void DisplayPage::on_probe_result(zd_shell::DisplayProbeResult result)
{
    // refilling is held from here until the monitor list is filled, so the dropdown handlers stay
    // quiet meanwhile.
    confirm.probing = false;
    detect_button->set_label(tr("Detect displays"));
    refilling = true;

    // The new report replaces the old one wholesale. layout, the editable copy of positions,
    // restarts at the probed ones, so nothing counts as moved.
    probe = std::move(result);
    sizes.clear();
    rates.clear();
    layout = probe.outputs;
    confirm.set_probed_outputs(probe.outputs);
    if (confirm.needs_reset)
        confirm.reset_confirm_state();

    if (!probe.ok)
    {
        // A failed probe empties all three lists. Each error then goes on its own line under the
        // heading, made valid UTF-8.
        for (auto *dropdown : {monitor_dropdown, size_dropdown, rate_dropdown})
            set_texts(*dropdown, {});
        refilling = false;
        update_layout_visualization();
        update_apply_layout_sensitivity();
        update_apply_mode_sensitivity();
        std::string details = tr("Could not discover displays.");
        for (const auto& error : probe.errors)
            details = Glib::ustring::compose(tr("%1\n%2"), Glib::ustring(details),
                Glib::ustring(valid_utf8(error)))
                          .raw();
        details_label->set_text(details);
        status_.say(probe_failure_status(probe.tool_problem));
        return;
    }

    std::vector<Glib::ustring> texts;
    std::size_t preselect = 0;
    // Preselects the last output with a valid current mode, else the first. Example: of three
    // outputs where the second and third are current, the third is chosen.
    for (std::size_t i = 0; i < probe.outputs.size(); ++i)
    {
        texts.push_back(monitor_list_text(probe.outputs[i]));
        if (zd_shell::mode_is_valid(zd_shell::current_mode(probe.outputs[i])))
            preselect = i;
    }
    set_texts(*monitor_dropdown, texts);
    // This is set while refilling is still raised, so on_monitor_selected returns early;
    // fill_size_list is then called once, explicitly.
    if (!texts.empty())
        monitor_dropdown->set_selected(static_cast<guint>(preselect));
    refilling = false;
    fill_size_list();
    if (dragging)
        update_selected_highlight();
    else
        update_layout_visualization();
    update_apply_layout_sensitivity();
    update_apply_mode_sensitivity();
    status_.say(tr_compose_count("✨ Found %1 active monitor(s)!",
        static_cast<long long>(probe.outputs.size())));
}

void DisplayPage::fill_size_list()
{
    refilling = true;
    // Both lists are cleared first, so they never describe the previously selected monitor.
    sizes.clear();
    rates.clear();
    const DisplayOutput *output = selected_output();
    // With no monitor selected, the dependent lists and the details all go empty.
    if (!output)
    {
        set_texts(*size_dropdown, {});
        set_texts(*rate_dropdown, {});
        details_label->set_text("");
        refilling = false;
        return;
    }
    sizes = zd_shell::mode_sizes(*output);
    const DisplayMode current = zd_shell::current_mode(*output);
    std::vector<Glib::ustring> texts;
    std::size_t preselect = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        texts.push_back(zd_shell::size_text(sizes[i].first, sizes[i].second));
        // The size of a valid current mode is preselected; otherwise the first size is.
        if (zd_shell::mode_is_valid(current) && sizes[i].first == current.width &&
            sizes[i].second == current.height)
            preselect = i;
    }
    set_texts(*size_dropdown, texts);
    if (!texts.empty())
        size_dropdown->set_selected(static_cast<guint>(preselect));
    refilling = false;
    fill_rate_list();
}

void DisplayPage::fill_rate_list()
{
    refilling = true;
    rates.clear();
    const DisplayOutput *output = selected_output();
    const std::size_t size_index = selection(size_dropdown, sizes.size());
    // With no monitor or no resolvable size, the rate list goes empty. update_details is called
    // directly because the sensitivity update below is skipped.
    if (!output || size_index >= sizes.size())
    {
        set_texts(*rate_dropdown, {});
        refilling = false;
        update_details();
        return;
    }
    const auto [width, height] = sizes[size_index];
    rates = zd_shell::refresh_rates(*output, width, height);
    const DisplayMode current = zd_shell::current_mode(*output);
    std::vector<Glib::ustring> texts;
    std::size_t preselect = 0;
    for (std::size_t i = 0; i < rates.size(); ++i)
    {
        texts.push_back(zd_shell::rate_text(rates[i]));
        // Rates match within 0.05: a current 59.951 matches a listed 59.95, while 60.0 against
        // 59.94 does not. The last match wins.
        if (zd_shell::mode_is_valid(current) && current.width == width &&
            current.height == height && std::abs(current.refresh - rates[i]) < 0.05)
            preselect = i;
    }
    set_texts(*rate_dropdown, texts);
    if (!texts.empty())
        rate_dropdown->set_selected(static_cast<guint>(preselect));
    refilling = false;
    // This also redraws the details through update_details.
    update_apply_mode_sensitivity();
}

DisplayOutput *DisplayPage::selected_output()
{
    // The pointer aims into probe.outputs and goes stale once on_probe_result replaces the probe.
    const std::size_t index = selection(monitor_dropdown, probe.outputs.size());
    return index < probe.outputs.size() ? &probe.outputs[index] : nullptr;
}

DisplayMode DisplayPage::selected_mode()
{
    const DisplayOutput *output = selected_output();
    const std::size_t size_index = selection(size_dropdown, sizes.size());
    const std::size_t rate_index = selection(rate_dropdown, rates.size());
    // Any missing selection gives a default mode. Otherwise closest_mode maps the chosen size and
    // rate back onto the output's modes.
    if (!output || size_index >= sizes.size() || rate_index >= rates.size())
        return {};
    return zd_shell::closest_mode(*output, sizes[size_index].first, sizes[size_index].second,
        rates[rate_index]);
}

DisplayOutput *DisplayPage::find_probed_output(const DisplayOutput& output)
{
    for (auto& probed : probe.outputs)
    {
        // Matches by name only. Parsing refuses reports with a repeated name, so at most one
        // output can match.
        if (probed.name == output.name)
            return &probed;
    }
    return nullptr;
}

void DisplayPage::update_details()
{
    const DisplayOutput *output = selected_output();
    if (!output)
    {
        details_label->set_text("");
        return;
    }
    std::string text = details_heading(*output);
    if (!output->description.empty())
        text += tr_compose("\n%1", output->description);
    // The diagonal appears only when the report gave a positive physical width.
    if (output->physical_width > 0)
        text += tr_compose_count("\nAbout %1″ panel", diagonal_inches(*output));
    const DisplayMode mode = selected_mode();
    // A resolvable mode is named. When sizes are listed but no mode resolves, the text asks for a
    // matching pair instead.
    if (zd_shell::mode_is_valid(mode))
        text += tr_compose("\nWill apply: %1", zd_shell::mode_label(mode));
    else if (!sizes.empty())
        text += tr("\nPick a size and smoothness that belong together.");
    details_label->set_text(text);
}

void DisplayPage::update_apply_mode_sensitivity()
{
    // Needs both a resolvable mode and a change allowed to start. The details are refreshed too,
    // so they follow every rate change.
    apply_mode_button->set_sensitive(
        zd_shell::mode_is_valid(selected_mode()) && confirm.can_start_change());
    update_details();
}

void DisplayPage::update_apply_layout_sensitivity()
{
    bool moved = false;
    // Compares by index over the shorter list. Both lists come from the same probe, so index i
    // names the same monitor in each. Any changed x or y counts as moved.
    for (std::size_t i = 0; i < layout.size() && i < probe.outputs.size(); ++i)
    {
        if (layout[i].x != probe.outputs[i].x || layout[i].y != probe.outputs[i].y)
            moved = true;
    }
    apply_layout_button->set_sensitive(moved && confirm.can_start_change());
    // Detect follows the same change guard, so it stays off while a change awaits confirmation.
    detect_button->set_sensitive(confirm.can_start_change());
}

void DisplayPage::refresh_buttons()
{
    // The mode update comes first and also refreshes the details; the layout update follows.
    update_apply_mode_sensitivity();
    update_apply_layout_sensitivity();
}
} // namespace zd_settings
