#pragma once

#include "common/command_line.h"
#include "common/settings.h"

#include <QDir>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

// Reads one environment variable; std::nullopt when it is unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
Environment process_environment();

// The settings, and what deserves a warning on stderr without stopping start-up.
struct LoadedSettings {
    Settings settings;
    std::vector<std::string> warnings;  // one line each, naming the file and line
};

// Builds the settings in one place, each source overriding the one before: the built-in
// defaults (with --desktop, status and remember on), the settings file (--config FILE, which
// must exist, else `default_config`, which may be absent), the environment, the command line.
// A value that is empty or only blanks leaves the setting as the sources before it set it.
// Relative file names in the settings file are taken from the file's folder, elsewhere from
// `working_dir`. Any thread. Throws SettingsError on the first value that is not accepted
// (naming its source, the setting and what it accepts) or on a settings file that cannot be
// used.
LoadedSettings load_settings(const CommandLine& options, const Environment& env,
                             const QString& default_config, const QDir& working_dir);

}  // namespace tovrin
