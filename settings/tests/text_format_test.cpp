/*
 * Checks xml_child_text on small parsed documents, taking the first direct element child named
 * name or "_" + name with its whitespace kept, and checks tr_compose filling "%1" when no
 * catalogue translates the format.
 */
#include "settings/text_format.hpp"

#include "tests/support/xml_doc.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using DocPtr = zd_test::XmlDocPtr;
using zd_test::parse_xml;

TEST(XmlChildText, FirstMatchingChildInDocumentOrder)
{
    struct Case
    {
        const char *xml;
        const char *name;
        const char *expected;
    };
    // Of the last three cases, the first has no matching name, the second shows "shortx" is no
    // match while the empty <short/> matches and gives "", and the third has a <short> nested one
    // level deeper that is not a direct child.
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
        auto doc = parse_xml(c.xml);
        // ASSERT ends the whole test here, so a document that failed to parse never reaches
        // xmlDocGetRootElement.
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
    // The inserted text's own "%1" is left as it is rather than expanded again.
    EXPECT_EQ(zd_settings::tr_compose("Rejected: %1", "a%1b"), "Rejected: a%1b");
    // A name read from a file in another encoding is shown, not thrown.
    EXPECT_EQ(zd_settings::tr_compose("Plugin section: %1", "caf\xe9-plugin"),
        "Plugin section: caf\uFFFD-plugin");
}
} // namespace
