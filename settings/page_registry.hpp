#pragma once

// Which sidebar pages exist and how they come to life: each page is created
// on its first show, handed the window's status line, and some are refreshed
// every time they are shown again. The creating members belong to
// SettingsApp (page_registry.cpp holds them).

#include "settings/sidebar_catalogue.hpp"

#include <memory>
#include <set>
#include <string>

namespace zd_settings
{
class PluginPage;

// "theme", "panel", "desktop", "dock", "display", "sound", "network",
// "session", "startup", "lock".
const std::set<std::string>& dedicated_page_ids();
// A dedicated page or a plain-language page exists for the entry.
bool has_curated_page(const SidebarEntry& entry);

std::unique_ptr<PluginPage> new_plugin_page(ConfigDomain domain, std::string section,
    std::string title, std::string description, std::string category);
} // namespace zd_settings
