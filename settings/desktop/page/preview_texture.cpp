#include "settings/desktop/page/preview_texture.hpp"

#include "settings/desktop/wallpaper_path_state.hpp"
#include "shell/storage/unique_fd.hpp"

#include <gdkmm/pixbuf.h>
#include <giomm/memoryinputstream.h>
#include <glibmm/bytes.h>
#include <glibmm/error.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zd_settings
{
namespace
{
// Twice the card picture's size, for scaled displays.
constexpr int preview_width = 260;
constexpr int preview_height = 160;

// The whole file behind `fd`, which must be a regular file of at most
// `max_bytes`; false otherwise. Checked again on the open descriptor, so a
// file swapped for a pipe or a larger file after the path check is refused.
bool read_bounded_regular_file(int fd, std::uintmax_t max_bytes, std::vector<char>& data)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        return false;

    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    while (filled < data.size())
    {
        const ssize_t got = ::read(fd, data.data() + filled, data.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }

    data.resize(filled);
    return filled > 0;
}
} // namespace

Glib::RefPtr<Gdk::Texture> load_preview_texture(const std::string& path)
{
    if (!zd_shell::previewable_picture_file(path))
        return {};

    // O_NONBLOCK: opening a pipe without a writer must not wait for one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    std::vector<char> data;
    if (fd.get() < 0 || !read_bounded_regular_file(fd.get(), zd_shell::preview_file_size_limit, data))
        return {};

    // Decoded at card size: a full wallpaper as a texture would make the card
    // as large as the picture and hold megabytes per card.
    try
    {
        auto stream = Gio::MemoryInputStream::create();
        stream->add_bytes(Glib::Bytes::create(data.data(), data.size()));
        auto pixbuf = Gdk::Pixbuf::create_from_stream_at_scale(stream, preview_width,
            preview_height, true);
        return pixbuf ? Gdk::Texture::create_for_pixbuf(pixbuf) : Glib::RefPtr<Gdk::Texture>();
    } catch (const Glib::Error&)
    {
        return {};
    }
}
} // namespace zd_settings
