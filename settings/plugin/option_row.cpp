/*
 * Builds one option's row: a frame with a bold title, a Reset button, an optional dimmed long
 * description and one editing widget picked by choose_widget_kind. The constructor fills the
 * widget through show_value before connect_editor attaches its handler, and show_value raises
 * showing_ so any notification it causes later is ignored. Each handler turns the widget state
 * into value text and passes it to the PluginPage: toggles, colours, choices and text through
 * apply_value, spin buttons through apply_value_debounced. The colour and drop-down handlers also
 * compare with shown_colour_ and shown_choice_, because their notifications can repeat a value
 * already shown.
 */
#include "settings/plugin/option_row.hpp"

#include "settings/accessible_label.hpp"
#include "settings/plugin/plugin_page.hpp"
#include "settings/spin_value_text.hpp"
#include "settings/text_format.hpp"
#include "shell/storage/config_store.hpp"
#include "shell/storage/text.hpp"

#include <gdkmm/rgba.h>
#include <glibmm/markup.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/stringlist.h>
#if GTK_CHECK_VERSION(4, 10, 0)
#include <gtkmm/colordialog.h>
#include <gtkmm/colordialogbutton.h>
#else
#include <gtkmm/colorbutton.h>
#endif

#include <initializer_list>

namespace zd_settings
{
namespace
{
// Unreadable colour text does not fail here: parse_colour_text gives its dark-grey default, and
// that is what the button shows.
Gdk::RGBA rgba_of(const std::string& value)
{
    ColourValue colour = parse_colour_text(value);
    Gdk::RGBA rgba;
    rgba.set_rgba(colour.red, colour.green, colour.blue, colour.alpha);
    return rgba;
}

// The text the colour would be written as; on_color_chosen compares these texts rather than RGBA
// values, so colours that round to the same text count as equal.
std::string colour_text(const Gdk::RGBA& rgba)
{
    return format_colour_text({rgba.get_red(), rgba.get_green(), rgba.get_blue(), rgba.get_alpha()});
}

// An xalign of 0 keeps wrapped lines flush left as well as the label itself.
Gtk::Label *wrapping_label()
{
    auto *label = Gtk::make_managed<Gtk::Label>();
    label->set_wrap(true);
    label->set_halign(Gtk::Align::START);
    label->set_xalign(0);
    return label;
}
} // namespace

OptionRow::OptionRow(PluginPage& page, OptionBinding binding, const std::string& name,
    const OptionMetadata& metadata, const std::string& value) :
    page_(page), binding_(std::move(binding)), kind_(choose_widget_kind(metadata, value))
{
    // The metadata's short text is the title when present; otherwise the option name in display
    // form, so "snap_size" gives "Snap Size".
    const std::string row_title =
        valid_utf8(metadata.short_text.empty() ? display_name(name) : metadata.short_text);

    frame_ = Gtk::make_managed<Gtk::Frame>();
    set_accessible_label(*frame_, row_title);
    auto *column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    column->set_margin(10);
    frame_->set_child(*column);

    auto *top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto *title_label = wrapping_label();
    // The title is escaped before it goes into markup, so a "<" or "&" from the metadata shows
    // literally.
    title_label->set_markup("<b>" + Glib::Markup::escape_text(row_title).raw() + "</b>");
    title_label->set_hexpand(true);
    title_label->set_tooltip_text(valid_utf8(name));
    auto *reset = Gtk::make_managed<Gtk::Button>(tr("Reset"));
    reset->signal_clicked().connect(sigc::mem_fun(*this, &OptionRow::on_reset_clicked));
    top->append(*title_label);
    top->append(*reset);
    column->append(*top);

    if (!metadata.long_text.empty())
    {
        auto *long_label = wrapping_label();
        long_label->set_text(valid_utf8(metadata.long_text));
        long_label->add_css_class("dim-label");
        column->append(*long_label);
    }

    column->append(*build_editor(metadata, row_title));
    // Only the pointer of the built kind is set, so this labels exactly one control; for a text
    // row that is the entry, not the box holding it and the Set button.
    for (Gtk::Widget *editor :
         std::initializer_list<Gtk::Widget*> {check_, colour_, drop_down_, spin_, entry_})
    {
        if (editor)
            set_control_label(*editor, row_title);
    }

    show_value(value);
    connect_editor();
}

Gtk::Widget *OptionRow::build_editor(const OptionMetadata& metadata, const std::string& row_title)
{
    switch (kind_)
    {
      case OptionWidgetKind::toggle:
        check_ = Gtk::make_managed<Gtk::CheckButton>(tr("On"));
        return check_;

      case OptionWidgetKind::colour:
        return build_colour_button(row_title);

      case OptionWidgetKind::choice:
      {
        // The row keeps its own copy so that a drop-down position indexes choices_ directly and
        // on_choice_selected can map it back to the entry's value.
        choices_ = metadata.choices;
        std::vector<Glib::ustring> labels;
        for (const auto& entry : choices_)
            labels.emplace_back(valid_utf8(entry.label));
        drop_down_ = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(labels));
        drop_down_->set_hexpand(true);
        return drop_down_;
      }

      case OptionWidgetKind::decimal:
      {
        SpinRange range = decimal_range(metadata.min, metadata.max);
        return build_spin_button(range.lower, range.upper, 0.05, 0.5, 4);
      }

      case OptionWidgetKind::whole_number:
      {
        SpinRange range = whole_number_range(metadata.min, metadata.max);
        return build_spin_button(range.lower, range.upper, 1, 10, 0);
      }

      case OptionWidgetKind::text:
        break;
    }

    // The text kind falls through to here: an entry and a Set button, with TextEntryRow calling
    // write_text whenever it writes.
    auto *line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    entry_ = Gtk::make_managed<Gtk::Entry>();
    entry_->set_hexpand(true);
    text_ = std::make_unique<TextEntryRow>(*entry_,
        sigc::mem_fun(*this, &OptionRow::write_text));
    auto *set = Gtk::make_managed<Gtk::Button>(tr("Set"));
    set->signal_clicked().connect(sigc::mem_fun(*this, &OptionRow::on_text_set));
    line->append(*entry_);
    line->append(*set);
    return line;
}

Gtk::Widget *OptionRow::build_colour_button(const std::string& row_title)
{
#if GTK_CHECK_VERSION(4, 10, 0)
    auto dialog = Gtk::ColorDialog::create();
    dialog->set_with_alpha(true);
    dialog->set_title(row_title);
    colour_ = Gtk::make_managed<Gtk::ColorDialogButton>(dialog);
#else
    colour_ = Gtk::make_managed<Gtk::ColorButton>();
    colour_->set_use_alpha(true);
    colour_->set_title(row_title);
#endif
    colour_->set_hexpand(false);
    colour_->set_tooltip_text(tr("Click to open the color wheel"));
    return colour_;
}

Gtk::SpinButton *OptionRow::build_spin_button(double lower, double upper, double step,
    double page_step, unsigned digits)
{
    // The value starts at the lower bound; a page size of 0 keeps the upper bound itself reachable
    // in a GTK adjustment.
    auto adjustment = Gtk::Adjustment::create(lower, lower, upper, step, page_step, 0);
    spin_ = Gtk::make_managed<Gtk::SpinButton>(adjustment, 0, digits);
    read_typed_numbers(*spin_);
    spin_->set_hexpand(true);
    return spin_;
}

void OptionRow::connect_editor()
{
    if (check_)
        check_->signal_toggled().connect(sigc::mem_fun(*this, &OptionRow::on_bool_toggled));
    if (colour_)
        colour_->property_rgba().signal_changed().connect(
            sigc::mem_fun(*this, &OptionRow::on_color_chosen));
    if (drop_down_)
        drop_down_->property_selected().signal_changed().connect(
            sigc::mem_fun(*this, &OptionRow::on_choice_selected));
    // One spin handler, picked by kind, so decimals and whole numbers are written in their own
    // text form.
    if (spin_)
        spin_->signal_value_changed().connect(sigc::mem_fun(*this,
            kind_ == OptionWidgetKind::decimal ? &OptionRow::on_double_changed :
            &OptionRow::on_int_changed));
}

void OptionRow::show_value(const std::string& value)
{
    showing_ = true;
    switch (kind_)
    {
      case OptionWidgetKind::toggle:
        check_->set_active(switch_is_on(value));
        break;

      case OptionWidgetKind::colour:
        colour_->set_rgba(rgba_of(value));
        // The text is read back from the button after setting it, so the later comparison uses the
        // colour in the form the button reports.
        shown_colour_ = colour_text(colour_->get_rgba());
        break;

      case OptionWidgetKind::choice:
        shown_choice_ = static_cast<guint>(selected_choice(choices_, value));
        drop_down_->set_selected(shown_choice_);
        break;

      // A value that does not parse leaves the spin button where it was, with nothing written.
      case OptionWidgetKind::decimal:
        if (auto number = parse_decimal(value))
            spin_->set_value(*number);
        break;

      case OptionWidgetKind::whole_number:
        if (auto number = parse_whole_number(value))
            spin_->set_value(*number);
        break;

      case OptionWidgetKind::text:
        text_->show(value);
        break;
    }

    showing_ = false;
}

std::string OptionRow::current_value_text() const
{
    // Empty when the store has no such option.
    auto option = config_store().find_option(binding_.domain, binding_.section, binding_.option);
    return option ? option->get_value_str() : std::string();
}

void OptionRow::on_reset_clicked()
{
    page_.reset_option(binding_);
}

void OptionRow::on_bool_toggled()
{
    // Written at once as "true" or "false", whatever form the stored value had.
    if (!showing_)
        page_.apply_value(binding_, check_->get_active() ? "true" : "false");
}

void OptionRow::on_color_chosen()
{
    // Property notifications do not nest: a colour that show_value sets from
    // inside this handler is announced again once the handler has returned.
    // The same colour chosen again after a Reset differs from what is stored
    // and is written.
    const std::string chosen = colour_text(colour_->get_rgba());
    if (showing_ ||
        (chosen == shown_colour_ && chosen == colour_text(rgba_of(current_value_text()))))
        return;
    // Recorded before the write, so a repeated notification of this colour is recognised and
    // skipped.
    shown_colour_ = chosen;
    page_.apply_value(binding_, chosen);
}

void OptionRow::on_choice_selected()
{
    // As with the colour: a selection made by show_value may come back here.
    const guint position = drop_down_->get_selected();
    // Besides repeats, this skips the "nothing selected" position and any position beyond the
    // copied entries.
    if (showing_ || position == shown_choice_ || position == GTK_INVALID_LIST_POSITION ||
        position >= choices_.size())
        return;
    shown_choice_ = position;
    page_.apply_value(binding_, choices_[position].value);
}

void OptionRow::on_double_changed()
{
    // The text comes from spin_value_text with the step and digit count, so a decimal is written
    // as the spin button shows it rather than with full double precision.
    if (!showing_)
        page_.apply_value_debounced(binding_, spin_value_text(spin_->get_value(),
            spin_->get_adjustment()->get_step_increment(), spin_->get_digits()));
}

void OptionRow::on_int_changed()
{
    // The range lies within int, so the shown value always fits.
    if (!showing_)
        page_.apply_value_debounced(binding_, std::to_string(shown_whole_number(*spin_)));
}

void OptionRow::on_text_set()
{
    // TextEntryRow::write ends in write_text, which does the actual apply.
    if (!showing_)
        text_->write();
}

// apply_value is false when the store rejects the value or the write has already run and failed.
// The row then shows the live value again, so the entry does not keep text that was not stored.
bool OptionRow::write_text(const std::string& value)
{
    if (page_.apply_value(binding_, value))
        return true;
    show_value(current_value_text());
    return false;
}

void OptionRow::commit_text()
{
    // Only text rows have a TextEntryRow; for every other kind this does nothing.
    if (text_)
        text_->commit();
}
} // namespace zd_settings
