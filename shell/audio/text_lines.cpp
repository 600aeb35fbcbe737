/*
 * Trims trailing line endings and clamps levels to the range 0 to 1.
 */
#include "shell/audio/text_lines.hpp"

namespace zd_audio {

std::string trim_line_endings(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

double clamp_level(double level)
{
    // NaN fails both comparisons and is returned as it is.
    if (level < 0.0)
        return 0.0;
    if (level > 1.0)
        return 1.0;
    return level;
}

}  // namespace zd_audio
