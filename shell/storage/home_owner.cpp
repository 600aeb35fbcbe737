/*
 * Decides whether what a root process makes inside another user's home should be handed to that
 * home's owner, and hands it over. home_owner_for returns an owner only when the effective uid is
 * 0, the home is a folder owned by another uid, and the canonical target folder lies inside the
 * canonical home. give_away and give_to_home_owner apply that answer to an open descriptor with
 * fchown. make_owned_folder makes one folder, hands it over, and removes it again when the
 * handover fails.
 */
#include "shell/storage/home_owner.hpp"

#include "shell/storage/settings_paths.hpp"
#include "shell/storage/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// Compares normalized paths as text; outer gets a trailing slash so "/home/ann" does not contain
// "/home/anna/x". Equal paths count as inside.
bool lies_in(const fs::path& inner, const fs::path& outer)
{
    const std::string in = inner.lexically_normal().string();
    std::string out = outer.lexically_normal().string();
    if (in == out)
        return true;
    if (out.empty() || out.back() != '/')
        out += '/';
    return in.compare(0, out.size(), out) == 0;
}

} // namespace

std::optional<HomeOwner> home_owner_for(const std::string& folder)
{
    // Only root can give what it makes away.
    if (::geteuid() != 0)
        return std::nullopt;
    const std::optional<std::string> home = settings_home_dir();
    struct stat st;
    if (!home || home->empty() || ::stat(home->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid == ::geteuid())
    {
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path home_path = fs::canonical(*home, ec);
    if (ec)
        return std::nullopt;
    // An empty name means the current folder; canonical resolves links and fails on a missing
    // folder, which gives nullopt.
    const fs::path folder_path = fs::canonical(folder.empty() ? "." : folder, ec);
    if (ec || !lies_in(folder_path, home_path))
        return std::nullopt;
    return HomeOwner{st.st_uid, st.st_gid};
}

namespace
{

// 0, or the errno of a failed change of owner.
int give_away(int fd, const std::string& folder)
{
    const std::optional<HomeOwner> owner = home_owner_for(folder);
    // No owner counts as success, since there is nothing to give.
    return !owner || ::fchown(fd, owner->uid, owner->gid) == 0 ? 0 : errno;
}

} // namespace

std::string give_to_home_owner(int fd, const std::string& folder)
{
    const int failure = give_away(fd, folder);
    return failure == 0 ? std::string() : std::strerror(failure);
}

int make_owned_folder(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0)
        return errno;
    const std::string parent = fs::path(path).parent_path().string();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The owner is judged by the parent, where the new folder was made; the folder itself was
    // opened without following a link.
    const int failure = fd.get() < 0 ? errno : give_away(fd.get(), parent);
    if (failure == 0)
        return 0;
    ::rmdir(path.c_str());
    return failure;
}
