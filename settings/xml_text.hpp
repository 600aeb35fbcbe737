// Text from libxml2's tree, the only way the metadata readers take it. libxml2
// writes the text into a buffer that XmlText owns and frees, so no reader can
// miss a free.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>

namespace zd_settings
{

// The text of a node as libxml2 gathers it: an element's text and all below
// it, or an attribute's value, references resolved.
class XmlText
{
  public:
    explicit XmlText(const xmlNode *node) : buffer_(xmlBufferCreateSize(64))
    {
        if (node && buffer_)
            xmlNodeBufGetContent(buffer_.get(), node);
    }

    std::string str() const
    {
        const xmlChar *text = buffer_ ? xmlBufferContent(buffer_.get()) : nullptr;
        return text ? std::string(reinterpret_cast<const char *>(text),
                          static_cast<std::size_t>(xmlBufferLength(buffer_.get())))
                    : std::string();
    }

  private:
    struct Free
    {
        void operator()(xmlBuffer *buffer) const { xmlBufferFree(buffer); }
    };

    std::unique_ptr<xmlBuffer, Free> buffer_;
};

inline std::string node_text(const xmlNode *node)
{
    return XmlText(node).str();
}

// The value of the attribute `name`, "" when the node has none; as
// xmlGetProp finds it, a default from the document type included.
inline std::string attribute_text(const xmlNode *node, const char *name)
{
    const xmlAttr *attribute = xmlHasProp(node, reinterpret_cast<const xmlChar *>(name));
    if (!attribute)
        return {};
    if (attribute->type == XML_ATTRIBUTE_DECL)
    {
        const xmlChar *value = reinterpret_cast<const xmlAttribute *>(attribute)->defaultValue;
        return value ? reinterpret_cast<const char *>(value) : "";
    }
    return node_text(reinterpret_cast<const xmlNode *>(attribute));
}

}  // namespace zd_settings
