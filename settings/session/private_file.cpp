#include "settings/session/private_file.hpp"

#include "shell/storage/ini_file.hpp"
#include "shell/storage/safe_write.hpp"
#include "shell/storage/settings_paths.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace zd_settings {

namespace {

// A missing folder is made 0700.
bool prepare_parent(const fs::path& parent, std::string* error)
{
    if (parent.empty())
        return true;
    std::error_code ec;
    if (fs::is_directory(parent, ec))
        return true;
    return make_private_folder(parent.string(), error, false);
}

}  // namespace

bool write_private_file(const std::string& path, const std::string& text, std::string* error)
{
    if (path.empty() || !prepare_parent(fs::path(path).parent_path(), error))
        return false;
    return replace_file_atomically(path, text, mode_t{0600}, error);
}

bool ensure_private_file(const std::string& path, std::string* error)
{
    // The settings INI files pass here: no other edit between look and write.
    const auto edit_lock = lock_user_file_edits();
    if (!edit_lock.failure().empty()) {
        if (error)
            *error = edit_lock.failure();
        return false;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
        make_file_private(path);
        return true;
    }
    return write_private_file(path, "", error);
}

void make_file_private(const std::string& path)
{
    // The file its links end on, followed by the writer's rule.
    std::error_code ec;
    const std::optional<UserWriteTarget> target = path.empty() ? std::nullopt :
        resolve_user_write_target(path, nullptr);
    if (target && fs::exists(fs::symlink_status(target->path, ec)))
        change_file_mode(target->path, 0600);
}

}  // namespace zd_settings
