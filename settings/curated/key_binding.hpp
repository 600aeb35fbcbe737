#pragma once

// Key binding texts in both directions: a key press as the compositor's
// binding text ("<super> KEY_E", a lone "<alt>", ...) and a stored binding
// as the words on a button ("Super + E").

#include <gdk/gdk.h>

#include <string>

namespace zd_settings
{
// The binding text of one key press, or "" when the key has no name.
// `keyval` should be the key's level-0 value (see base_keyval_of_keycode)
// so that Shift+1 names the 1 key rather than "exclam". A modifier key
// pressed alone gives a lone token, whatever else is held.
std::string binding_from_key_event(guint keyval, GdkModifierType state);

// The text shown for a stored binding; "Not set" for "" and "none".
std::string binding_display_text(const std::string& binding);

// The key value that the hardware `keycode` gives on the display's first
// layout without modifiers (group 0, level 0); `fallback` when the keymap
// has none.
guint base_keyval_of_keycode(GdkDisplay *display, guint keycode, guint fallback);
} // namespace zd_settings
