#pragma once

// Translation and metadata text helpers shared by the settings window and its
// pages. Every format is looked up in the "zd-shell" text domain.

#include <libxml/tree.h>

#include <string>

namespace zd_settings
{
// The translation of `text`.
std::string tr(const char *text);
// The translation of `text` within `context` (msgctxt).
std::string tr_ctx(const char *context, const char *text);
// The translation of `format` with "%1" replaced by `text`.
std::string tr_compose(const char *format, const std::string& text);
// The translation of `format` with "%1" replaced by `count` in decimal.
std::string tr_compose_count(const char *format, long long count);

// Text content of the first element child of `node` named `name` or
// "_" + `name`; "" for a null node or when no child matches. Not trimmed.
std::string xml_child_text(xmlNode *node, const std::string& name);
} // namespace zd_settings
