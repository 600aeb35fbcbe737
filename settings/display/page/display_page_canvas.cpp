// The Displays page's arrangement canvas: one button per monitor of `layout`,
// clicked to select it and dragged to move it.

#include "settings/display/page/display_page.hpp"

#include "settings/accessible_label.hpp"
#include "shell/storage/text.hpp"

#include <glibmm/markup.h>
#include <gtkmm/gesturedrag.h>

#include <cmath>

namespace zd_settings
{
namespace
{
using zd_shell::DisplayOutput;

// Mode text of a box: the effective mode's size, 1920×1080 without one.
std::string box_size_text(const DisplayOutput& output)
{
    const auto mode = zd_shell::effective_mode(output);
    if (!zd_shell::mode_is_valid(mode))
        return zd_shell::size_text(1920, 1080);
    return zd_shell::size_text(mode.width, mode.height);
}

bool change_in_flight(const DisplayConfirmState& confirm)
{
    return confirm.phase == DisplayConfirmPhase::applying ||
           confirm.phase == DisplayConfirmPhase::confirming ||
           confirm.phase == DisplayConfirmPhase::finished || confirm.probing;
}
} // namespace

// Builds one managed button for layout[index], sized to `rect`; index must be within layout. Its
// handlers capture `this` and the index, so the boxes have to be rebuilt whenever layout's length
// or order changes.
Gtk::Button *DisplayPage::make_monitor_box(std::size_t index, const CanvasRect& rect)
{
    const DisplayOutput& output = layout[index];
    auto *box = Gtk::make_managed<Gtk::Button>();
    box->add_css_class("monitor-box");
    // Only the initial highlight; update_selected_highlight keeps it in step with the dropdown
    // later.
    if (monitor_dropdown->get_selected() == index)
        box->add_css_class("selected-monitor");

    auto *content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    content->set_halign(Gtk::Align::CENTER);
    content->set_valign(Gtk::Align::CENTER);
    auto *title = Gtk::make_managed<Gtk::Label>();
    // Connector names come from the compositor: never read them as markup.
    const std::string name = valid_utf8(output.name);
    title->set_markup("<b>" + Glib::Markup::escape_text(name) + "</b>");
    title->add_css_class("monitor-title");
    auto *sub = Gtk::make_managed<Gtk::Label>(box_size_text(output));
    sub->add_css_class("monitor-sub");
    content->append(*title);
    content->append(*sub);
    box->set_child(*content);
    // The accessible label takes the plain name, since it is never parsed as markup.
    set_accessible_label(*box, name + ", " + box_size_text(output));
    // Canvas sizes are truncated to whole pixels, e.g. 153.6 × 86.4 becomes 153 × 86.
    box->set_size_request(static_cast<int>(rect.width), static_cast<int>(rect.height));

    box->signal_clicked().connect([this, index] { on_box_clicked(index); });
    auto drag = Gtk::GestureDrag::create();
    drag->signal_drag_begin().connect([this, index](double, double) { on_box_drag_begin(index); });
    drag->signal_drag_update().connect(
        [this, index](double dx, double dy) { on_box_drag_update(index, dx, dy); });
    drag->signal_drag_end().connect(
        [this, index](double dx, double dy) { on_box_drag_end(index, dx, dy); });
    box->add_controller(drag);
    return box;
}

// Every old box is removed and rebuilt. The canvas is hidden when the probe failed or there is
// nothing to draw.
void DisplayPage::update_layout_visualization()
{
    for (auto *box : monitor_boxes)
        canvas->remove(*box);
    monitor_boxes.clear();
    box_rects.clear();
    if (!probe.ok || layout.empty())
    {
        canvas_frame->set_visible(false);
        return;
    }
    // box_rects holds the resting rectangles; a drag offset is added to these, not to the box's
    // current spot.
    box_rects = monitor_rects(layout, canvas_width, canvas_height);
    canvas_frame->set_visible(true);
    for (std::size_t i = 0; i < layout.size(); ++i)
    {
        auto *box = make_monitor_box(i, box_rects[i]);
        canvas->put(*box, box_rects[i].x, box_rects[i].y);
        monitor_boxes.push_back(box);
    }
}

// Moves and resizes the existing boxes from a fresh layout mapping without rebuilding them, so
// handlers and highlight stay. If the count no longer matches the boxes, nothing moves.
void DisplayPage::reposition_monitor_boxes()
{
    if (monitor_boxes.empty())
        return;
    auto rects = monitor_rects(layout, canvas_width, canvas_height);
    if (rects.size() != monitor_boxes.size())
        return;
    box_rects = std::move(rects);
    for (std::size_t i = 0; i < monitor_boxes.size(); ++i)
    {
        canvas->move(*monitor_boxes[i], box_rects[i].x, box_rects[i].y);
        monitor_boxes[i]->set_size_request(static_cast<int>(box_rects[i].width),
            static_cast<int>(box_rects[i].height));
    }
}

void DisplayPage::update_selected_highlight()
{
    const guint selected = monitor_dropdown->get_selected();
    for (std::size_t i = 0; i < monitor_boxes.size(); ++i)
    {
        // A selection outside the box range, such as GTK_INVALID_LIST_POSITION, highlights none.
        if (i == selected)
            monitor_boxes[i]->add_css_class("selected-monitor");
        else
            monitor_boxes[i]->remove_css_class("selected-monitor");
    }
}

void DisplayPage::on_box_clicked(std::size_t index)
{
    monitor_dropdown->set_selected(static_cast<guint>(index));
}

void DisplayPage::on_box_drag_begin(std::size_t index)
{
    // Set before the selection change so anything that change runs already sees a drag under way.
    dragging = true;
    if (monitor_dropdown->get_selected() != index)
        monitor_dropdown->set_selected(static_cast<guint>(index));
}

void DisplayPage::on_box_drag_update(std::size_t index, double dx, double dy)
{
    if (index >= monitor_boxes.size() || index >= box_rects.size())
        return;
    // Only a preview: the box follows the pointer from its resting rectangle while layout stays
    // untouched until the drag ends.
    canvas->move(*monitor_boxes[index], box_rects[index].x + dx, box_rects[index].y + dy);
}

void DisplayPage::on_box_drag_end(std::size_t index, double dx, double dy)
{
    dragging = false;
    // A captured index past the current vectors changes nothing.
    if (index >= box_rects.size() || index >= layout.size())
        return;
    // A plain click also ends a drag, without any offset: not a move.
    if (change_in_flight(confirm) || (dx == 0 && dy == 0))
    {
        // Sends the box back to its resting place from the unchanged layout.
        reposition_monitor_boxes();
        return;
    }
    const double box_x = box_rects[index].x + dx;
    const double box_y = box_rects[index].y + dy;
    // Taken before layout[index] moves, so it matches the rectangles the drop was measured on.
    const CanvasTransform t = canvas_transform(layout, canvas_width, canvas_height);
    const SnapResult snap =
        snap_position(layout, box_rects, index, box_x, box_y, snap_threshold(canvas_width));
    if (snap.snapped)
    {
        layout[index].x = snap.x;
        layout[index].y = snap.y;
    }
    else
    {
        // Inverts the canvas mapping. With scale 0.08, offset_x 153.2 and min_x 0, a box left at
        // 161.2 gives lround(8 / 0.08) = 100 layout pixels.
        layout[index].x = static_cast<int>(std::lround((box_x - t.offset_x) / t.scale + t.min_x));
        layout[index].y = static_cast<int>(std::lround((box_y - t.offset_y) / t.scale + t.min_y));
    }
    confirm.mark_edited(DisplayChangeKind::layout_change);
    // Recomputed from the edited layout, which may recentre the whole drawing and puts the box on
    // its snapped position.
    reposition_monitor_boxes();
    update_apply_layout_sensitivity();
}
} // namespace zd_settings
