#pragma once

// Typed view of one option of the running shell program's configuration,
// named "section/option". Follows every configuration reload. The
// constructor throws (wf-config's errors) for a missing option or another
// type.

#include "shell/runtime/zandre_shell_app.hpp"

#include <wayfire/config/option-wrapper.hpp>

#include <stdexcept>
#include <string>

namespace zd_shell {

template<class T>
class ZdOption : public wf::base_option_wrapper_t<T>
{
public:
    explicit ZdOption(const std::string& name) { this->load_option(name); }

protected:
    std::shared_ptr<wf::config::option_base_t> load_raw_option(const std::string& name) override
    {
        ZandreShellApp *app = ZandreShellApp::get();
        if (!app)
            throw std::runtime_error("No shell application for option: " + name);
        return app->config.get_option(name);
    }
};

}  // namespace zd_shell
