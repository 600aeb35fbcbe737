#include "shell/storage/metadata_configuration.hpp"

#include <wayfire/config/file.hpp>

#if defined(__SANITIZE_ADDRESS__)
#define ZD_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZD_LEAK_CHECKED 1
#endif
#endif

#ifdef ZD_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

wf::config::config_manager_t build_metadata_configuration(const std::vector<std::string>& xml_dirs,
    const std::string& defaults_file)
{
#ifdef ZD_LEAK_CHECKED
    // Only this thread's allocations, and only until the documents are read.
    __lsan::ScopedDisabler wf_config_keeps_its_documents;
#endif
    return wf::config::build_configuration(xml_dirs, defaults_file, "");
}
