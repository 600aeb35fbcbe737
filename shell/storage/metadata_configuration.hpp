#pragma once

// The one way this tree has wf-config read option metadata. wf-config keeps
// the XML documents it parses for the life of the process and never frees
// some of the texts it copies out of them; what libxml2 allocates on the
// reading thread while wf-config reads them is left out of the leak check, so
// that the check names no libxml2 function and still sees every text of ours
// that was never freed, and the options wf-config made and all that hangs off
// them.

#include <wayfire/config/config-manager.hpp>

#include <string>
#include <vector>

// The options described by every "*.xml" file in `xml_dirs`, with the
// defaults of `defaults_file` ("" for none). User values are loaded apart:
// wf-config would open the user's path itself and wait on a FIFO.
wf::config::config_manager_t build_metadata_configuration(const std::vector<std::string>& xml_dirs,
    const std::string& defaults_file);
