#pragma once

// Card previews of wallpaper files. A preview is decoded on the main thread,
// so only a regular file of bounded size is read: a device, a pipe, a folder
// or a huge file gives no preview instead of a frozen or crashed window.
// GTK main thread only.

#include <gdkmm/texture.h>

#include <string>

namespace zd_settings
{
// The decoded picture, or null when `path` is not a previewable picture file
// or does not decode. Never blocks on a special file, also one that replaced
// the file after the check.
Glib::RefPtr<Gdk::Texture> load_preview_texture(const std::string& path);
} // namespace zd_settings
