// The settings file, $XDG_CONFIG_HOME/quarvel/config.toml (or
// ~/.config/quarvel/config.toml): defaults for the conversion settings,
// overall and per target, and a default target per input extension, read
// with the program's own TOML reader. The command line wins over it.
#pragma once

#include "base/error.h"
#include "converter/conversion/conversion.h"

#include <map>
#include <string>

namespace cmd {

struct SettingsFile {
  converter::Settings overall;                           // top-level keys: quality = 85
  std::map<std::string, converter::Settings> byTarget;   // [webp] quality = 80
  std::map<std::string, std::string> defaultTargets;     // [targets] png = "avif"

  // The settings of a conversion to `target`: the overall ones, then the target's.
  converter::Settings forTarget(const std::string& target) const;
};

// Where the settings file is looked for; empty when neither XDG_CONFIG_HOME
// nor HOME is set.
std::string settingsFilePath();

// The file read; no file gives empty settings. An unknown key, a bad value
// or a file the reader refuses is an error naming the file and the key (and
// the line where the reader gives it): "PATH: [webp] quality: expected a
// whole number from 1 to 100, got 0".
Expected<SettingsFile> readSettingsFile(const std::string& path);

}  // namespace cmd
