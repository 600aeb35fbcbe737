#pragma once

// Where config.json lives and how it is kept safe on disk: atomic private
// writes, read-back validation, the last-good copy, quarantine of rejected
// files and the three ways of loading it.

#include <string>

// Path of config.json: $ZD_SHELL_JSON_CONFIG, else $XDG_CONFIG_HOME or
// $HOME/.config (the home folder from the password database when HOME is
// unset) + "/zd-shell/config.json". Empty when no home folder can be found;
// every operation below refuses an empty path.
std::string json_config_path();

// |path| + ".last-good"; an empty |path| means json_config_path().
std::string last_good_path(const std::string& path = {});

// The "quarantine" folder beside |path|; an empty |path| means
// json_config_path().
std::string quarantine_dir(const std::string& path = {});

// The error given when json_config_path() has no answer.
extern const char *const json_config_no_home_error;
