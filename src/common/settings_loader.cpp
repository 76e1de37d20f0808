#include "common/settings_loader.h"

#include "common/config_file.h"
#include "common/key_value_text.h"
#include "common/setting_table.h"

#include <QFileInfo>

#include <cstdlib>
#include <map>

namespace tovrin {

namespace {

// The settings file's lines over `settings`; unknown keys and repeated ones are warned about.
void apply_file(Settings& settings, const ConfigFile& file, std::vector<std::string>& warnings) {
    const std::string name = file.path.toStdString();
    const QDir base = QFileInfo(file.path).absoluteDir();
    std::map<std::string, int> first_line;
    std::vector<std::string> secrets_held;
    for (const KeyValueLine& line : file.lines) {
        const std::string where = name + ':' + std::to_string(line.number);
        const SettingRow* row = find_setting(line.key);
        if (row == nullptr) {
            warnings.push_back(where + ": unknown setting " + quote_value(line.key) + ", ignored");
            continue;
        }
        const auto [seen, first] = first_line.emplace(line.key, line.number);
        if (!first) {
            warnings.push_back(where + ": " + line.key + " is set again (first on line " +
                               std::to_string(seen->second) + "); this line wins");
        }
        if (line.value.empty()) {
            continue;
        }
        apply_setting(settings, *row, line.value, where, base);
        if (row->kind == SettingKind::secret) {
            secrets_held.push_back(row->key);
        }
    }
    if (file.others_may_read && !secrets_held.empty()) {
        warnings.push_back(name + " holds " + secrets_held.front() +
                           " and group or others may read it; make it readable by you alone: "
                           "chmod 600 " +
                           name);
    }
}

void apply_environment(Settings& settings, const Environment& env, const QDir& base) {
    for (const SettingRow& row : setting_table()) {
        const std::optional<std::string> value = env(row.env);
        if (!value) {
            continue;
        }
        const std::string_view trimmed = trim_blanks(*value);
        if (!trimmed.empty()) {
            apply_setting(settings, row, trimmed, row.env, base);
        }
    }
}

}  // namespace

Environment process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

LoadedSettings load_settings(const CommandLine& options, const Environment& env,
                             const QString& default_config, const QDir& working_dir) {
    LoadedSettings out{Settings::defaults(), {}};
    if (options.desktop) {
        // Started from the menu, the window is the only place to see what it is doing, and a
        // person expects their choices kept.
        out.settings.status = true;
        out.settings.remember = true;
    }

    const std::optional<ConfigFile> file =
        options.config
            ? read_config_file(working_dir.absoluteFilePath(*options.config), true, "--config")
            : read_config_file(default_config, false, {});
    if (file) {
        apply_file(out.settings, *file, out.warnings);
    }

    apply_environment(out.settings, env, working_dir);

    for (const SettingRow& row : setting_table()) {
        if (row.option == nullptr) {
            continue;
        }
        if (options.*row.option) {
            apply_setting(out.settings, row, "on", std::string("--") + row.key, working_dir);
        }
    }
    return out;
}

Settings Settings::from_environment() {
    Settings s = defaults();
    apply_environment(s, process_environment(), QDir::current());
    return s;
}

}  // namespace tovrin
