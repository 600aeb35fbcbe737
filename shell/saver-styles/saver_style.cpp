/*
 * Holds the fixed list of saver styles and the table that picks a style for a desktop theme.
 * saver_styles builds its vector once, as a function-local static, and returns the same reference
 * on every call. default_saver_style scans the table for an exact, case-sensitive theme match and
 * falls back to "starfield".
 */
#include "shell/saver-styles/saver_style.hpp"

#include <array>
#include <string_view>

namespace zd_shell {

const std::vector<SaverStyle>& saver_styles()
{
    static const std::vector<SaverStyle> styles{
        {"starfield", "Starfield"},
        {"neon-grid", "Neon horizon"},
        {"phosphor", "Phosphor rain"},
        {"aurora", "Aurora"},
        {"bouncing-logo", "Bouncing logo"},
        {"blank", "Blank screen"},
        {"cube", "Spinning desktop"},
    };
    return styles;
}

namespace {

struct ThemeStyle {
    std::string_view theme;
    std::string_view style;
};

// Searched front to back, so a theme listed twice would get its first row; any theme not listed
// gets the starfield.
constexpr std::array<ThemeStyle, 18> theme_styles{{
    {"nord", "aurora"},
    {"modern-glass", "aurora"},
    {"catppuccin-mocha", "aurora"},
    {"rose-pine", "aurora"},
    {"tokyo-night", "aurora"},
    {"dracula", "aurora"},
    {"synthwave", "neon-grid"},
    {"solvey-neon", "neon-grid"},
    {"solvey-cyberpunk", "neon-grid"},
    {"crt-phosphor", "phosphor"},
    {"win95", "bouncing-logo"},
    {"win-xp", "bouncing-logo"},
    {"system7", "bouncing-logo"},
    {"amiga-workbench", "bouncing-logo"},
    {"osx-aqua", "bouncing-logo"},
    {"beos-haiku", "bouncing-logo"},
    {"meadow-blue", "bouncing-logo"},
    {"candy-gel", "bouncing-logo"},
}};

}  // namespace

std::string default_saver_style(const std::string& theme_id)
{
    for (const auto& entry : theme_styles) {
        if (entry.theme == theme_id)
            return std::string(entry.style);
    }
    return "starfield";
}

}  // namespace zd_shell
