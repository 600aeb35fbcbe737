// Linked into the sanitizer build's GTK programs and GUI tests only.
//
// GLib abandons its first block of quark names on purpose when the 2048th
// quark is made: lock-free readers may still hold the old block. Its stack,
// cut short by the frame-pointer unwinder at GLib's allocator, names nothing
// a suppression could match without hiding every leak made through g_malloc.
// So the block is found right after GLib's own set-up, by the one pointer to
// it in GLib's data, and marked for LeakSanitizer.

#include <glib.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstring>

extern "C" int __sanitizer_get_ownership(const volatile void *p);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void *p);

namespace
{
constexpr std::size_t quark_block_bytes = 2048 * sizeof(char *);

struct QuarkBlockSearch
{
    GQuark quark = 0;
    const char *name = nullptr;
    void *block = nullptr;
};

bool is_quark_block(void *candidate, const QuarkBlockSearch& search)
{
    if (!candidate || !__sanitizer_get_ownership(candidate) ||
        __sanitizer_get_allocated_size(candidate) != quark_block_bytes)
        return false;
    auto *const *names = static_cast<const char *const *>(candidate);
    return names[0] == nullptr && names[search.quark] == search.name;
}

int search_glib_data(dl_phdr_info *info, std::size_t, void *data)
{
    auto& search = *static_cast<QuarkBlockSearch *>(data);
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libglib-2.0"))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_W))
            continue;
        auto *words = reinterpret_cast<void **>(info->dlpi_addr + segment.p_vaddr);
        for (std::size_t w = 0; w < segment.p_memsz / sizeof(void *); ++w)
        {
            if (is_quark_block(words[w], search))
            {
                search.block = words[w];
                return 1;
            }
        }
    }
    return 1;
}

__attribute__((constructor)) void mark_glib_quark_block()
{
    QuarkBlockSearch search;
    search.name = g_intern_static_string("zd-lsan-quark-block");
    search.quark = g_quark_from_static_string(search.name);
    if (search.quark >= 2048)
        return;
    dl_iterate_phdr(search_glib_data, &search);
    if (search.block)
        __lsan_ignore_object(search.block);
}
} // namespace
