/*
 * Decides, from the effective user id and the folders the settings are written in, whether a root
 * process stays root, becomes one other user or refuses, and builds the line that says so.
 * choose_identity returns a default IdentityChoice (stay, empty line) for any euid other than 0.
 * For root it collects the distinct non-root owners, and refuses on a folder with no known owner,
 * on two owners, or on an owner with no account name. cannot_become_line reuses the chosen user
 * and the `met` text when the change itself fails later.
 */
#include "settings/home_identity.hpp"

namespace zd_settings
{
namespace
{
std::string owner_text(const SettingsFolder& folder)
{
    // Falls back to the numeric id when the owner has no account name. Every caller passes a
    // folder that has an owner, because choose_identity refuses folders without one first.
    return folder.owner_name ? *folder.owner_name : "user id " + std::to_string(*folder.owner);
}

// "in the home of alice", "with XDG_CONFIG_HOME in a folder of alice".
std::string where(const SettingsFolder& folder)
{
    // Only HOME gets the short wording; any other variable name appears as it stands.
    if (folder.named_by == "HOME")
        return "in the home of " + owner_text(folder);
    return "with " + folder.named_by + " in a folder of " + owner_text(folder);
}

IdentityChoice refusal(std::string line)
{
    IdentityChoice choice;
    choice.step = IdentityStep::refuse;
    choice.line = std::move(line);
    return choice;
}
} // namespace

IdentityChoice choose_identity(uid_t euid, const std::vector<SettingsFolder>& folders)
{
    // A process that is not root never changes identity, whatever the folders say.
    if (euid != 0)
        return {};

    // The first folder of each other user; the home's first when it is one.
    std::vector<const SettingsFolder *> others;
    for (const auto& folder : folders)
    {
        // Refuses at the first folder that cannot be looked at, before any later folder is
        // checked, so one unreadable path stops the run even when the rest agree.
        if (!folder.owner)
        {
            return refusal("zd-settings: started as root, but cannot tell whose folder " +
                folder.path + " (" + folder.named_by + ") is" +
                (folder.unknown_why.empty() ? "" : " (" + folder.unknown_why + ")") +
                ": not running.");
        }
        // Folders that root itself owns never count as another user's.
        if (*folder.owner == 0)
            continue;
        // Keeps only the first folder met for each uid, so the wording in the lines comes from the
        // earliest one. For example, HOME and XDG_CONFIG_HOME both owned by 1000 leave a single
        // entry.
        bool known = false;
        for (const auto *other : others)
            known = known || *other->owner == *folder.owner;
        if (!known)
            others.push_back(&folder);
    }

    if (others.empty())
        return {};
    // Only the first two distinct owners are named in the line, even when there are more.
    if (others.size() > 1)
    {
        return refusal("zd-settings: started as root " + where(*others[0]) + " and " +
            where(*others[1]) + ": not running as either.");
    }

    const SettingsFolder& folder = *others.front();
    if (!folder.owner_name)
    {
        return refusal("zd-settings: started as root " + where(folder) +
            ", who has no account: not running.");
    }
    IdentityChoice choice;
    choice.step = IdentityStep::become;
    choice.uid = *folder.owner;
    choice.user = *folder.owner_name;
    // Kept so that cannot_become_line can say where the folder was met if the change fails.
    choice.met = where(folder);
    choice.line = "zd-settings: started as root " + choice.met + ": running as " + choice.user +
        ".";
    return choice;
}

std::string cannot_become_line(const IdentityChoice& choice, const std::string& why)
{
    return "zd-settings: started as root " + choice.met + ", but cannot run as " + choice.user +
        ": " + why + ".";
}
} // namespace zd_settings
