// What the real wf-config reads from an INI file, for tests of our writers.
#pragma once

#include <wayfire/config/config-manager.hpp>
#include <wayfire/config/file.hpp>
#include <wayfire/config/section.hpp>
#include <wayfire/util/log.hpp>

#include <iostream>
#include <optional>
#include <string>

namespace zd_test {

// The value wf-config reads for the key; nullopt when it has none.
inline std::optional<std::string> wf_config_value(const std::string& path,
                                                  const std::string& section,
                                                  const std::string& key)
{
    static const bool quiet = [] {
        wf::log::initialize_logging(std::cerr, wf::log::LOG_LEVEL_ERROR,
                                    wf::log::LOG_COLOR_MODE_OFF);
        return true;
    }();
    (void)quiet;
    wf::config::config_manager_t manager;
    wf::config::load_configuration_options_from_file(manager, path);
    auto found = manager.get_section(section);
    auto option = found ? found->get_option_or(key) : nullptr;
    if (!option)
        return std::nullopt;
    return option->get_value_str();
}

}  // namespace zd_test
