// The screen saver styles shared by zd-settings and zd-saver, and the style
// that suits a desktop theme.
#pragma once

#include <string>
#include <vector>

namespace zd_shell {

struct SaverStyle {
    std::string id;     // stored in the lock settings, passed as "--style"
    std::string title;  // shown to the user; not translated
};

// Every style in display order; built on first use, thread-safe.
const std::vector<SaverStyle>& saver_styles();

// The style that matches a desktop theme id; "starfield" for any other id.
std::string default_saver_style(const std::string& theme_id);

}  // namespace zd_shell
