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
#include <libxml/xmlmemory.h>
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <mutex>

namespace
{
// libxml2's allocator as it was, which ours passes every call on to.
xmlFreeFunc xml_free = nullptr;
xmlMallocFunc xml_malloc = nullptr;
xmlMallocFunc xml_malloc_atomic = nullptr;
xmlReallocFunc xml_realloc = nullptr;
xmlStrdupFunc xml_strdup = nullptr;

// Set on the thread that has wf-config read metadata, while it does.
thread_local bool reading_metadata = false;

void *left_out(void *allocation)
{
    if (allocation && reading_metadata)
        __lsan_ignore_object(allocation);
    return allocation;
}

void *metadata_malloc(std::size_t size)
{
    return left_out(xml_malloc(size));
}

void *metadata_malloc_atomic(std::size_t size)
{
    return left_out(xml_malloc_atomic(size));
}

void *metadata_realloc(void *memory, std::size_t size)
{
    return left_out(xml_realloc(memory, size));
}

char *metadata_strdup(const char *text)
{
    return static_cast<char *>(left_out(xml_strdup(text)));
}

// While it lives, what libxml2 allocates on this thread is left out of the
// leak check: only libxml2's memory, so the options and sections wf-config
// makes, and whatever of ours hangs off them later, stay checked.
class LibxmlMemoryLeftOut
{
  public:
    LibxmlMemoryLeftOut()
    {
        static std::once_flag installed;
        std::call_once(installed, [] {
            xmlGcMemGet(&xml_free, &xml_malloc, &xml_malloc_atomic, &xml_realloc, &xml_strdup);
            xmlGcMemSetup(xml_free, metadata_malloc, metadata_malloc_atomic, metadata_realloc,
                metadata_strdup);
        });
        reading_metadata = true;
    }

    ~LibxmlMemoryLeftOut()
    {
        reading_metadata = false;
    }

    LibxmlMemoryLeftOut(const LibxmlMemoryLeftOut&) = delete;
    LibxmlMemoryLeftOut& operator=(const LibxmlMemoryLeftOut&) = delete;
};
} // namespace
#endif

wf::config::config_manager_t build_metadata_configuration(const std::vector<std::string>& xml_dirs,
    const std::string& defaults_file)
{
#ifdef ZD_LEAK_CHECKED
    LibxmlMemoryLeftOut wf_config_keeps_its_documents;
#endif
    return wf::config::build_configuration(xml_dirs, defaults_file, "");
}
