#pragma once

// Where one option lives; every row handler carries its own copy.

#include "shell/storage/config_store.hpp"

#include <string>

namespace zd_settings
{
struct OptionBinding
{
    ConfigDomain domain = ConfigDomain::compositor;
    std::string section;
    std::string option;
    // section + "/" + option: the key of the merged write and the name that
    // "Rejected: %1" shows.
    std::string path;
};

// The address is `section` + "/" + `option_name`; section and option are then
// taken back from it, split at its first "/".
inline OptionBinding make_option_binding(ConfigDomain domain, const std::string& section,
    const std::string& option_name)
{
    OptionBinding binding;
    binding.domain = domain;
    binding.path = section + "/" + option_name;
    const auto slash = binding.path.find('/');
    binding.section = binding.path.substr(0, slash);
    binding.option = binding.path.substr(slash + 1);
    return binding;
}
} // namespace zd_settings
