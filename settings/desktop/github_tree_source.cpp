/*
 * Lists the picture files of one branch of a repository by asking the tree API for the whole
 * recursive tree, keeping blob entries whose path passes the picture test, and turning each into
 * an OnlineImage whose download and thumbnail addresses both point at the raw-content host. Owner,
 * repo and branch are percent-encoded one by one before going into either address, and each path
 * segment is encoded on its own so the folder structure survives. The text shown and searched
 * joins a name made from the file name with the repository label, which also names the top folder
 * when there is one.
 */
#include "settings/desktop/github_tree_source.hpp"

#include "settings/desktop/wallpaper_hosts.hpp"

namespace zd_shell
{
namespace
{
// The extension test ignores letter case and is a substring test: "a.png.txt" passes.
bool picture_path(const std::string& path)
{
    return matches_query(path, ".png") || matches_query(path, ".jpg") ||
           matches_query(path, ".jpeg");
}

// "nature/dark_forest-01.JPG" → "Dark forest 01".
std::string picture_name(const std::string& path)
{
    // Only the part after the last slash is kept; a path without a slash is used whole.
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last extension goes: "a.tar.png" becomes "a.tar", and a name without a dot keeps
    // every byte.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    for (char& c : name)
    {
        if (c == '_' || c == '-')
            c = ' ';
    }
    // Only an ASCII lowercase first byte is raised, so a name starting with a digit or a multibyte
    // UTF-8 letter keeps its first byte.
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

// Each segment percent-encoded, the "/" between them kept: a name from the
// reply cannot add a query, a fragment or a blank to the address.
std::string encoded_path(const std::string& path)
{
    std::string out;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t slash = path.find('/', start);
        // For the last segment the length is npos, which makes substr take the rest of the path;
        // "a b/c.png" becomes percent_encode("a b") + "/" + percent_encode("c.png").
        out += percent_encode(path.substr(start, slash == std::string::npos ? std::string::npos :
            slash - start));
        if (slash == std::string::npos)
            return out;
        out += '/';
        start = slash + 1;
    }
}
} // namespace

GithubTreeSource::GithubTreeSource(std::string owner, std::string repo, std::string branch) :
    owner_(std::move(owner)), repo_(std::move(repo)), branch_(std::move(branch))
{}

std::string GithubTreeSource::display_name() const
{
    return owner_ + "/" + repo_;
}

std::vector<OnlineImage> GithubTreeSource::fetch(const std::string& query) const
{
    const WallpaperHosts hosts = wallpaper_hosts();
    const std::string repository = percent_encode(owner_) + "/" + percent_encode(repo_);
    const std::string branch = percent_encode(branch_);
    zd::json_t root;
    // A failed fetch, a reply that is not an object or a missing or non-array "tree" all give an
    // empty list, the same answer as a branch without pictures.
    if (!fetch_json_reply(https_base(hosts.github_api) + "/repos/" + repository + "/git/trees/" +
            branch + "?recursive=1", root) ||
        !root.is_object() || !root.has_member("tree") || !root["tree"].is_array())
    {
        return {};
    }

    // The base ends in "/", so each encoded path is appended directly to it.
    const std::string raw_base = https_base(hosts.github_raw) + "/" + repository + "/" + branch + "/";
    zd::json_ref_t tree = root["tree"];
    std::vector<OnlineImage> pictures;
    for (std::size_t i = 0; i < tree.size(); ++i)
    {
        zd::json_ref_t element = tree[i];
        std::string path;
        std::string type;
        // Entries lacking a text path or type, folders ("tree") and other non-blob types, and
        // non-picture paths are all skipped.
        if (!json_text_member(element, "path", path) || !json_text_member(element, "type", type) ||
            type != "blob" || !picture_path(path))
        {
            continue;
        }
        // Only the first folder counts: "nature/dark/x.jpg" in repo "r" is labelled "r (nature)",
        // and a top-level "x.jpg" just "r".
        const std::size_t slash = path.find('/');
        const std::string label = slash == std::string::npos ? repo_ :
            repo_ + " (" + path.substr(0, slash) + ")";
        const std::string author = picture_name(path) + " \u2014 " + label;
        // The query filters on the combined name and label, so a search for a folder name matches
        // every picture in it.
        if (!matches_query(author, query))
            continue;

        OnlineImage picture;
        // The number counts only pictures kept so far, so ids follow tree order and change when
        // the query filters out earlier entries.
        picture.id = repo_ + "_" + std::to_string(pictures.size());
        picture.author = author;
        picture.download_url = raw_base + encoded_path(path);
        // No smaller preview exists here: the thumbnail address is the full picture's.
        picture.thumb_url = picture.download_url;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}
} // namespace zd_shell
