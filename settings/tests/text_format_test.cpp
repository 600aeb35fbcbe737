#include "settings/text_format.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>
#include <string>

namespace
{
struct DocFree
{
    void operator ()(xmlDoc *doc) const
    {
        xmlFreeDoc(doc);
    }
};

using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

DocPtr parse(const std::string& text)
{
    return DocPtr(xmlReadMemory(text.data(), static_cast<int>(text.size()), "t.xml", nullptr, 0));
}

TEST(XmlChildText, FirstMatchingChildInDocumentOrder)
{
    struct Case
    {
        const char *xml;
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {"<o><_short>Under</_short></o>", "short", "Under"},
        {"<o><short>Plain</short><_short>Under</_short></o>", "short", "Plain"},
        {"<o><_short>Under</_short><short>Plain</short></o>", "short", "Under"},
        {"<o><long>x</long></o>", "short", ""},
        {"<o><short>  keep spaces </short></o>", "short", "  keep spaces "},
        {"<o><shortx>no</shortx><short/></o>", "short", ""},
        {"<o><outer><short>nested</short></outer></o>", "short", ""},
    };
    for (const auto& c : cases)
    {
        auto doc = parse(c.xml);
        ASSERT_TRUE(doc) << c.xml;
        EXPECT_EQ(zd_settings::xml_child_text(xmlDocGetRootElement(doc.get()), c.name), c.expected)
            << c.xml;
    }
}

TEST(XmlChildText, NullNodeIsEmpty)
{
    EXPECT_EQ(zd_settings::xml_child_text(nullptr, "short"), "");
}

TEST(TrCompose, FillsPlaceholderWithoutCatalogue)
{
    EXPECT_EQ(zd_settings::tr_compose("Plugin section: %1", "core"), "Plugin section: core");
    EXPECT_EQ(zd_settings::tr_compose_count("%1 plugins in sidebar", 42), "42 plugins in sidebar");
    EXPECT_EQ(zd_settings::tr_compose("Rejected: %1", "a%1b"), "Rejected: a%1b");
}
} // namespace
