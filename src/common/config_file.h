#pragma once

#include "common/key_value_text.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tovrin {

// The settings file as read from disk. The program never writes it.
struct ConfigFile {
    QString path;
    std::vector<KeyValueLine> lines;
    bool others_may_read = false;  // group or others have read permission
};

// Reads the config file at `path` without blocking (a FIFO in its place is refused, not waited
// on). Any thread; reads at most 64 KiB. A file that does not exist gives std::nullopt unless
// it is `required`. Throws SettingsError, naming `source` (if any) and the file, when it cannot be
// read, is not a regular file, is too large, is not UTF-8, has a line that is not
// `key = value`, or may be written by group or others or by a user other than its owner or
// root (it could point the keys elsewhere or add a CA).
std::optional<ConfigFile> read_config_file(const QString& path, bool required,
                                           const std::string& source);

// The default place: $XDG_CONFIG_HOME/TovrinAI/tovrinai.conf, with ~/.config when the
// variable is unset, empty or not an absolute path.
QString default_config_path();

}  // namespace tovrin
