#include "settings/text_format.hpp"

#include "settings/xml_text.hpp"
#include "shell/storage/text.hpp"

#include <glib.h>
#include <glibmm/ustring.h>

namespace zd_settings
{
namespace
{
constexpr const char *text_domain = "zd-shell";
}

std::string tr(const char *text)
{
    return g_dgettext(text_domain, text);
}

std::string tr_ctx(const char *context, const char *text)
{
    return g_dpgettext2(text_domain, context, text);
}

std::string tr_compose(const char *format, const std::string& text)
{
    // compose converts a std::string through the locale and throws on bytes
    // that are not UTF-8; the result is shown, so it is made valid instead.
    return Glib::ustring::compose(tr(format), Glib::ustring(valid_utf8(text))).raw();
}

std::string tr_compose_count(const char *format, long long count)
{
    return tr_compose(format, std::to_string(count));
}

std::string xml_child_text(xmlNode *node, const std::string& name)
{
    if (!node)
    {
        return {};
    }

    const std::string translatable = "_" + name;
    for (xmlNode *child = node->children; child; child = child->next)
    {
        if (child->type != XML_ELEMENT_NODE || !child->name)
        {
            continue;
        }

        const std::string child_name = reinterpret_cast<const char*>(child->name);
        if (child_name != name && child_name != translatable)
        {
            continue;
        }

        return node_text(child);
    }

    return {};
}
} // namespace zd_settings
