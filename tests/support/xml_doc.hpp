// XML documents parsed from text, for tests of metadata readers.
#pragma once

#include <libxml/parser.h>

#include <memory>
#include <string>

namespace zd_test {

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Null when the text is not well-formed XML.
inline XmlDocPtr parse_xml(const std::string& text)
{
    return XmlDocPtr(xmlReadMemory(text.data(), static_cast<int>(text.size()), "test.xml",
                                   nullptr, 0));
}

}  // namespace zd_test
