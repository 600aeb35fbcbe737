/*
 * Converts between GDK key presses and the compositor's binding text, and turns stored bindings
 * into button labels. binding_from_key_event builds modifier tokens plus a KEY_ name from the
 * level-0 keyval that base_keyval_of_keycode finds; binding_display_text splits a stored binding
 * at blanks and maps each token to a short word.
 */
#include "settings/curated/key_binding.hpp"

#include "settings/text_format.hpp"
#include "shell/storage/text.hpp"

#include <map>
#include <set>
#include <vector>

namespace zd_settings
{
namespace
{
const std::set<std::string>& modifier_key_names()
{
    static const std::set<std::string> names = {
        "Super_L", "Super_R", "Control_L", "Control_R", "Alt_L",
        "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R",
    };
    return names;
}

const std::map<std::string, std::string>& key_name_renames()
{
    static const std::map<std::string, std::string> renames = {
        {"Return", "ENTER"}, {"Escape", "ESC"}, {"BackSpace", "BACKSPACE"},
        {"Tab", "TAB"}, {"space", "SPACE"}, {"Left", "LEFT"}, {"Right", "RIGHT"},
        {"Up", "UP"}, {"Down", "DOWN"}, {"Delete", "DELETE"}, {"Home", "HOME"},
        {"End", "END"}, {"Page_Up", "PAGEUP"}, {"Page_Down", "PAGEDOWN"},
    };
    return renames;
}

bool starts_with(const std::string& text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Only called for names in modifier_key_names, so anything that is not Super, Control, Alt or Meta
// here is a Shift key.
std::string lone_modifier_token(const std::string& name)
{
    if (starts_with(name, "Super"))
        return "<super>";
    if (starts_with(name, "Control"))
        return "<ctrl>";
    if (starts_with(name, "Alt") || starts_with(name, "Meta"))
        return "<alt>";
    return "<shift>";
}

std::string display_piece(const std::string& token)
{
    if (token == "<alt>")
        return "Alt";
    if (token == "<ctrl>")
        return "Ctrl";
    if (token == "<super>")
        return "Super";
    if (token == "<shift>")
        return "Shift";
    if (starts_with(token, "KEY_"))
        return token.substr(4);
    // "BTN_LEFT" shows as "Mouse LEFT".
    if (starts_with(token, "BTN_"))
        return tr_compose("Mouse %1", token.substr(4));
    return token;
}

std::vector<std::string> split_at_blanks(const std::string& text)
{
    std::vector<std::string> tokens;
    std::string token;
    for (char c : text)
    {
        // Runs of blanks count as one separator, and leading or trailing blanks make no empty
        // tokens.
        if (!is_ascii_blank(c))
        {
            token += c;
        } else if (!token.empty())
        {
            tokens.push_back(std::move(token));
            token.clear();
        }
    }

    if (!token.empty())
        tokens.push_back(std::move(token));
    return tokens;
}

bool ends_with_two_spaces(const std::string& text)
{
    return text.size() >= 2 && text.compare(text.size() - 2, 2, "  ") == 0;
}
} // namespace

std::string binding_from_key_event(guint keyval, GdkModifierType state)
{
    std::string prefix;
    // Tokens come in the fixed order super, ctrl, alt, shift, each followed by a space: Super and
    // Ctrl held with E gives "<super> <ctrl> KEY_E".
    if (state & GDK_SUPER_MASK)
        prefix += "<super> ";
    if (state & GDK_CONTROL_MASK)
        prefix += "<ctrl> ";
    if (state & GDK_ALT_MASK)
        prefix += "<alt> ";
    if (state & GDK_SHIFT_MASK)
        prefix += "<shift> ";

    // Upper-casing the keyval first makes e and E name the same key.
    const char *raw_name = gdk_keyval_name(gdk_keyval_to_upper(keyval));
    if (!raw_name)
        return {};
    std::string name = raw_name;

    // The prefix is dropped here, so Ctrl held while pressing Alt_L still gives just "<alt>".
    if (modifier_key_names().count(name))
        return lone_modifier_token(name);

    auto renamed = key_name_renames().find(name);
    if (renamed != key_name_renames().end())
        name = renamed->second;
    for (char& c : name)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }

    return prefix + "KEY_" + name;
}

std::string binding_display_text(const std::string& binding)
{
    if (binding.empty() || binding == "none")
        return tr("Not set");

    std::string shown;
    for (const std::string& token : split_at_blanks(binding))
    {
        // "|" separates alternatives: "<super> KEY_E | KEY_F5" shows as "Super + E  or  F5".
        if (token == "|")
        {
            shown += "  or  ";
            continue;
        }

        // No " + " goes right after "  or  ", which ends in two spaces.
        if (!shown.empty() && !ends_with_two_spaces(shown))
            shown += " + ";
        shown += display_piece(token);
    }

    return shown;
}

guint base_keyval_of_keycode(GdkDisplay *display, guint keycode, guint fallback)
{
    if (!display)
        return fallback;

    GdkKeymapKey *keys = nullptr;
    guint *keyvals = nullptr;
    int count = 0;
    if (!gdk_display_map_keycode(display, keycode, &keys, &keyvals, &count))
        return fallback;

    // A keyval of 0 counts as not found, so the fallback is returned.
    guint found = 0;
    for (int i = 0; i < count && !found; ++i)
    {
        if (keys[i].group == 0 && keys[i].level == 0)
            found = keyvals[i];
    }
    // gdk_display_map_keycode allocates both arrays; they are freed whether or not a level-0 key
    // was found.
    g_free(keys);
    g_free(keyvals);
    return found ? found : fallback;
}
} // namespace zd_settings
