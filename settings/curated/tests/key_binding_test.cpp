// Key presses as binding texts and binding texts as button words.

#include "settings/curated/key_binding.hpp"

#include <gtest/gtest.h>

namespace
{
using zd_settings::binding_display_text;
using zd_settings::binding_from_key_event;

// An all-zero modifier mask, used for the cases where no modifier is held.
constexpr auto none = GdkModifierType(0);
constexpr auto super = GDK_SUPER_MASK;
constexpr auto ctrl = GDK_CONTROL_MASK;
constexpr auto alt = GDK_ALT_MASK;
constexpr auto shift = GDK_SHIFT_MASK;

// The modifier flags OR into a plain integer, so the bits are gathered in an unsigned value and
// cast back to the enum once at the end. For example, {ctrl, alt} gives one state with both bits
// set.
GdkModifierType mods(std::initializer_list<GdkModifierType> masks)
{
    unsigned bits = 0;
    for (auto m : masks)
        bits |= m;
    return GdkModifierType(bits);
}

TEST(KeyBinding, FromKeyEvent)
{
    // Each case pairs a keyval and modifier state with the exact binding text it must produce; the
    // name is printed when a case fails.
    struct Case { const char *name; guint keyval; GdkModifierType state; const char *expected; };
    // Prefixes always come out in the order super, ctrl, alt, shift, whatever order the bits were
    // set in. Shifted keys are named by their unshifted keyval, and lock, meta and mouse-button
    // bits are dropped. A modifier key pressed alone yields only its own prefix, with other held
    // modifiers ignored. A keyval with no name gives empty text.
    const Case cases[] = {
        {"super e", GDK_KEY_e, super, "<super> KEY_E"},
        {"ctrl alt left", GDK_KEY_Left, mods({ctrl, alt}), "<ctrl> <alt> KEY_LEFT"},
        {"prefix order is fixed", GDK_KEY_x, mods({shift, alt, ctrl, super}),
         "<super> <ctrl> <alt> <shift> KEY_X"},
        {"f5 alone", GDK_KEY_F5, none, "KEY_F5"},
        {"return", GDK_KEY_Return, none, "KEY_ENTER"},
        {"escape", GDK_KEY_Escape, none, "KEY_ESC"},
        {"backspace", GDK_KEY_BackSpace, none, "KEY_BACKSPACE"},
        {"tab", GDK_KEY_Tab, none, "KEY_TAB"},
        {"shift tab (level-0 keyval)", GDK_KEY_Tab, shift, "<shift> KEY_TAB"},
        {"shift 1 (level-0 keyval)", GDK_KEY_1, shift, "<shift> KEY_1"},
        {"space", GDK_KEY_space, none, "KEY_SPACE"},
        {"down", GDK_KEY_Down, super, "<super> KEY_DOWN"},
        {"right", GDK_KEY_Right, none, "KEY_RIGHT"},
        {"up", GDK_KEY_Up, none, "KEY_UP"},
        {"delete", GDK_KEY_Delete, none, "KEY_DELETE"},
        {"home", GDK_KEY_Home, none, "KEY_HOME"},
        {"end", GDK_KEY_End, none, "KEY_END"},
        {"page up", GDK_KEY_Page_Up, none, "KEY_PAGEUP"},
        {"page down", GDK_KEY_Page_Down, none, "KEY_PAGEDOWN"},
        {"shift a", GDK_KEY_a, shift, "<shift> KEY_A"},
        {"upper-case keyval", GDK_KEY_A, shift, "<shift> KEY_A"},
        {"unrenamed name upper-cased", GDK_KEY_KP_Enter, none, "KEY_KP_ENTER"},
        {"other state bits ignored", GDK_KEY_q, mods({super, GDK_LOCK_MASK, GDK_META_MASK,
            GDK_BUTTON1_MASK}), "<super> KEY_Q"},
        {"left super alone", GDK_KEY_Super_L, none, "<super>"},
        {"super with others held", GDK_KEY_Super_R, mods({ctrl, shift}), "<super>"},
        {"control", GDK_KEY_Control_R, super, "<ctrl>"},
        {"alt", GDK_KEY_Alt_L, none, "<alt>"},
        {"meta is alt", GDK_KEY_Meta_L, none, "<alt>"},
        {"shift", GDK_KEY_Shift_R, ctrl, "<shift>"},
        {"no name", 0, super, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(binding_from_key_event(c.keyval, c.state), c.expected) << c.name;
}

TEST(KeyBinding, DisplayText)
{
    struct Case { const char *binding; const char *expected; };
    // The empty text and the lower-case "none" both read "Not set", but "None" is shown as
    // written. Unknown words pass through unchanged, a bare "KEY_" leaves nothing, and each "|"
    // becomes a double-spaced "or" even with nothing in front of it.
    const Case cases[] = {
        {"", "Not set"},
        {"none", "Not set"},
        {"<super> KEY_E", "Super + E"},
        {"<ctrl> <alt> KEY_LEFT", "Ctrl + Alt + LEFT"},
        {"<super> BTN_LEFT", "Super + Mouse LEFT"},
        {"KEY_F1 | <alt> KEY_TAB", "F1  or  Alt + TAB"},
        {"KEY_A | KEY_B", "A  or  B"},
        {"<super>", "Super"},
        {"<shift>", "Shift"},
        {"  <super>\tKEY_E \n", "Super + E"},
        {"<hyper> weird", "<hyper> + weird"},
        {"KEY_", ""},
        {"| KEY_A", "  or  A"},
        {"None", "None"},
    };
    // The binding is quoted in the failure message so that its leading and trailing whitespace
    // stays visible.
    for (const auto& c : cases)
        EXPECT_EQ(binding_display_text(c.binding), c.expected) << '"' << c.binding << '"';
}

// Every key text the capture writes reads back as the words of its keys.
TEST(KeyBinding, WrittenBindingsDisplayAsTheirKeys)
{
    // Round trip: the capture writes "<ctrl> <shift> KEY_PAGEUP", which the display turns into
    // words. A lone right Alt writes "<alt>".
    EXPECT_EQ(binding_display_text(binding_from_key_event(GDK_KEY_Page_Up,
        mods({ctrl, shift}))), "Ctrl + Shift + PAGEUP");
    EXPECT_EQ(binding_display_text(binding_from_key_event(GDK_KEY_Alt_R, none)), "Alt");
}
} // namespace
