#pragma once

#include "common/command_line.h"
#include "common/settings.h"

#include <QDir>

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tovrin {

// What a setting's value must be.
enum class SettingKind {
    secret,     // a key: printable ASCII without blanks; never quoted in a message
    token,      // printable ASCII without blanks (it goes into a request header)
    text,       // any text without control characters (a model or a device name)
    https_url,  // https, or plain http to this machine
    wss_url,    // wss, or plain ws to this machine
    timeout,    // whole milliseconds within the row's range
    boolean,    // 1/true/yes/on or 0/false/no/off
    ca_file,    // a readable PEM file holding at least one certificate
};

// Where a value lands in Settings.
using SettingField = std::variant<std::string Settings::*, QUrl Settings::*,
                                  milliseconds Settings::*, bool Settings::*, QString Settings::*>;

// One setting: its config file key, its environment variable, its command-line switch (only
// for switches that turn something on; the option is "--" and the key), what it accepts and
// where it goes.
struct SettingRow {
    const char* key;
    const char* env;
    bool CommandLine::*option;  // nullptr: none
    SettingKind kind;
    SettingField field;
    long long min = 0;  // timeouts only
    long long max = 0;
};

// Every setting, in the order the README and the man page list them.
std::span<const SettingRow> setting_table();

// The row whose config file key is `key`; nullptr when there is none.
const SettingRow* find_setting(std::string_view key);

// What `row` accepts, in a person's words ("a whole number of milliseconds from 1 to 3600000
// (1 hour)").
std::string accepted(const SettingRow& row);

// Checks `value` (already trimmed; never empty) against `row` and stores it in `settings`.
// `source` names where it came from ("/home/u/.config/TovrinAI/tovrinai.conf:12",
// "TOVRINAI_CHAT_TIMEOUT_MS", "--status"); a relative file name is taken from `base`. Throws
// SettingsError naming the source, the setting and what it accepts.
void apply_setting(Settings& settings, const SettingRow& row, std::string_view value,
                   const std::string& source, const QDir& base);

// `value` quoted for a message: control and direction-changing characters written as
// escapes, and cut after a sensible length, so a message stays one plain line.
std::string quote_value(std::string_view value);

}  // namespace tovrin
