/*
 * Holds a fixed catalogue of six curated settings pages, each an id followed by a title, a
 * one-line description and an ordered list of rows. Small helpers build the rows: a heading, a
 * keyed row naming an option by section and option name, a plugin switch, a number with range and
 * step, or a choice among listed values. curated_page_specs builds the list once and returns the
 * same vector each time, and find_curated_page_spec looks a page up in it by id. Rows hold only
 * data; nothing here reads or writes the settings they name.
 */
#include "settings/curated/curated_catalogue.hpp"

namespace zd_settings
{
namespace
{
using Kind = CuratedRowKind;

// A heading sets only kind and label; section and option stay empty, so it names no setting.
CuratedRow heading(std::string label)
{
    CuratedRow row;
    row.kind = Kind::heading;
    row.label = std::move(label);
    return row;
}

// The shared builder for every keyed row; the number, choice and plugin helpers call it and then
// add their own fields.
CuratedRow option_row(Kind kind, std::string section, std::string option, std::string label,
    std::string hint = {})
{
    CuratedRow row;
    row.kind = kind;
    row.section = std::move(section);
    row.option = std::move(option);
    row.label = std::move(label);
    row.hint = std::move(hint);
    return row;
}

// The plugin's name goes into section and option stays empty, so plugin("grid", ...) yields
// section "grid" and option "".
CuratedRow plugin(std::string name, std::string label, std::string hint = {})
{
    return option_row(Kind::plugin_toggle, std::move(name), {}, std::move(label),
        std::move(hint));
}

// Adds the range and step to the keyed row; the repeat delay row below runs from 100 to 2000 in
// steps of 50, which is 39 values.
CuratedRow number(std::string section, std::string option, std::string label, double min,
    double max, double step, std::string hint = {})
{
    CuratedRow row = option_row(Kind::number, std::move(section), std::move(option),
        std::move(label), std::move(hint));
    row.min = min;
    row.max = max;
    row.step = step;
    return row;
}

// Takes no hint, so a choice row always has an empty hint; the choices keep the order given, each
// written here as a value and then its wording.
CuratedRow choice(std::string section, std::string option, std::string label,
    std::vector<CuratedChoice> choices)
{
    CuratedRow row = option_row(Kind::choice, std::move(section), std::move(option),
        std::move(label));
    row.choices = std::move(choices);
    return row;
}

// The key-binding rows here name sections that other pages switch on as plugins (expo, scale,
// switcher, fast-switcher, cube, invert), so renaming a section means changing every page that
// uses it.
CuratedPageSpec keyboard_page()
{
    return {"keyboard", "Keyboard & Shortcuts",
        "How your keyboard behaves and which keys do what.", {
            heading("Typing"),
            option_row(Kind::text, "input", "xkb_layout", "Keyboard layouts",
                "Comma-separated, e.g. us,de. The first one is used at login."),
            option_row(Kind::text, "input", "xkb_variant", "Layout variants",
                "Optional, e.g. dvorak or intl."),
            number("input", "kb_repeat_delay", "Delay before a held key repeats (ms)",
                100, 2000, 50),
            number("input", "kb_repeat_rate", "Repeat speed (keys per second)", 1, 100, 1),
            option_row(Kind::toggle, "input", "kb_numlock_default_state", "Num Lock on at start"),
            heading("Shortcuts"),
            option_row(Kind::key_binding, "core", "close_top_view", "Close the current window"),
            option_row(Kind::key_binding, "expo", "toggle", "Show all workspaces"),
            option_row(Kind::key_binding, "scale", "toggle", "Show all windows on this workspace"),
            option_row(Kind::key_binding, "scale", "toggle_all", "Show all windows everywhere"),
            option_row(Kind::key_binding, "fast-switcher", "activate", "Switch windows (quick)"),
            option_row(Kind::key_binding, "switcher", "next_view",
                "Switch windows (with preview)"),
            option_row(Kind::key_binding, "cube", "activate", "Spin the 3D desktop cube"),
            option_row(Kind::key_binding, "invert", "toggle", "Invert screen colours"),
            option_row(Kind::key_binding, "vswitch", "binding_left",
                "Go to the workspace on the left"),
            option_row(Kind::key_binding, "vswitch", "binding_right",
                "Go to the workspace on the right"),
            option_row(Kind::key_binding, "vswitch", "binding_up", "Go to the workspace above"),
            option_row(Kind::key_binding, "vswitch", "binding_down", "Go to the workspace below"),
        }};
}

// Every row here is in section "input"; both speed rows run from -1 to 1 in steps of 0.1, which is
// 21 values.
CuratedPageSpec mouse_page()
{
    return {"mouse", "Mouse & Touchpad", "Pointer speed, scrolling and clicking.", {
        heading("Mouse"),
        number("input", "mouse_cursor_speed", "Pointer speed", -1, 1, 0.1,
            "Left is slower, right is faster."),
        option_row(Kind::toggle, "input", "mouse_natural_scroll",
            "Natural scrolling (content follows your fingers)"),
        option_row(Kind::toggle, "input", "left_handed_mode", "Left-handed buttons"),
        option_row(Kind::toggle, "input", "middle_emulation",
            "Press both buttons for a middle click"),
        heading("Touchpad"),
        number("input", "touchpad_cursor_speed", "Touchpad pointer speed", -1, 1, 0.1),
        option_row(Kind::toggle, "input", "tap_to_click", "Tap to click"),
        option_row(Kind::toggle, "input", "natural_scroll", "Natural scrolling on the touchpad"),
        option_row(Kind::toggle, "input", "disable_touchpad_while_typing",
            "Ignore the touchpad while typing"),
    }};
}

// vwidth and vheight each run from 1 to 9, so at most 9 by 9 workspaces can be set here.
CuratedPageSpec workspaces_page()
{
    return {"workspaces", "Workspaces", "Extra desktops you can switch between.", {
        number("core", "vwidth", "Workspaces across", 1, 9, 1),
        number("core", "vheight", "Workspaces down", 1, 9, 1),
        choice("vswitch", "wraparound", "Going past the last workspace", {
            {"none", "Stops at the edge"},
            {"horizontal", "Wraps left and right"},
            {"vertical", "Wraps up and down"},
            {"both", "Wraps both ways"},
        }),
        plugin("expo", "Overview of all workspaces (Expo)",
            "Zoom out to see every workspace at once."),
        plugin("vswipe", "Swipe between workspaces on the touchpad"),
        plugin("wsets", "Workspace sets (separate groups of workspaces)"),
    }};
}

// The gap row follows its plugin row and uses the same "simple-tile" section, so both refer to
// that plugin's settings.
CuratedPageSpec windows_page()
{
    return {"windows", "Window Behavior", "How windows open, snap, tile and switch.", {
        heading("Arranging"),
        plugin("grid", "Snap windows to halves and quarters",
            "Drag to an edge, or use the keypad shortcuts."),
        plugin("simple-tile", "Tile windows automatically",
            "New windows share the screen instead of overlapping."),
        number("simple-tile", "inner_gap_size", "Gap between tiled windows (px)", 0, 64, 1),
        plugin("place", "Place new windows sensibly"),
        heading("Switching"),
        plugin("scale", "Show all windows side by side"),
        plugin("switcher", "Window switcher with previews"),
        plugin("fast-switcher", "Quick window switcher"),
        heading("See-through windows"),
        plugin("alpha", "Make a window see-through (hold a key and scroll)"),
        option_row(Kind::key_binding, "alpha", "modifier", "Key to hold for see-through"),
    }};
}

// Plugin rows are followed by rows for options in the same section; for example wobbly's spring_k
// runs from 1 to 20 in steps of 0.5, which is 39 values.
CuratedPageSpec effects_page()
{
    return {"effects", "Effects & Gestures", "The fun part of Zandre: motion, depth and polish.", {
        heading("Open and close"),
        plugin("animate", "Animate windows opening and closing"),
        choice("animate", "open_animation", "When a window opens", {
            {"zoom", "Zoom in"},
            {"fade", "Fade in"},
            {"fire", "Fire"},
            {"none", "No animation"},
        }),
        choice("animate", "close_animation", "When a window closes", {
            {"zoom", "Zoom out"},
            {"fade", "Fade out"},
            {"fire", "Burn away"},
            {"none", "No animation"},
        }),
        heading("Motion"),
        plugin("wobbly", "Wobbly windows", "Windows wobble like jelly while you move them."),
        number("wobbly", "spring_k", "Wobbliness", 1, 20, 0.5, "Higher is stiffer."),
        plugin("cube", "3D desktop cube", "Spin between workspaces on a cube."),
        option_row(Kind::toggle, "cube", "light", "Light the cube"),
        heading("Glass and light"),
        plugin("blur", "Blur behind see-through panels and windows"),
        plugin("winshadows", "Soft window shadows"),
        heading("Just for fun"),
        plugin("fisheye", "Fisheye lens"),
        plugin("water", "Water ripples"),
    }};
}

CuratedPageSpec accessibility_page()
{
    return {"accessibility", "Accessibility", "Make the screen easier to see.", {
        plugin("zoom", "Screen zoom (hold a key and scroll)"),
        option_row(Kind::key_binding, "zoom", "modifier", "Key to hold for zoom"),
        plugin("mag", "Magnifier window"),
        plugin("invert", "Invert colours on demand"),
        option_row(Kind::toggle, "invert", "preserve_hue",
            "Keep colours recognisable when inverted"),
    }};
}
} // namespace

// Built on the first call as a function-local static, whose initialisation C++ makes thread-safe,
// and kept for the program's lifetime, so references and pointers into it stay valid; callers see
// the pages in this order.
const std::vector<CuratedPageSpec>& curated_page_specs()
{
    static const std::vector<CuratedPageSpec> specs = {
        keyboard_page(),
        mouse_page(),
        workspaces_page(),
        windows_page(),
        effects_page(),
        accessibility_page(),
    };
    return specs;
}

// A linear scan comparing ids exactly; returns a pointer into the static vector, or nullptr for an
// id none of the six pages has, such as "display".
const CuratedPageSpec *find_curated_page_spec(const std::string& id)
{
    for (const auto& spec : curated_page_specs())
    {
        if (spec.id == id)
            return &spec;
    }

    return nullptr;
}
} // namespace zd_settings
