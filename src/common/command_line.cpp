/*
 * Describes the options in one table, from which both the parser and the help text are built, so
 * names and value placeholders agree between them. parse_command_line() returns either the options
 * or an error text, and neither prints nor exits; that is left to the caller. A new option needs a
 * table row, a CommandLine field and a line that copies it from the parser.
 */
#include "common/command_line.h"

#include <QCommandLineParser>

#include <array>
#include <string_view>

namespace tovrin {

namespace {

struct OptionRow {
    QStringList names;
    const char* value;  // nullptr: a switch
    const char* help;
};

// The array's size must match its rows: one too many does not compile, and one too few leaves a
// row whose help is null, which wrapped() cannot take.
const std::array<OptionRow, 7>& option_table() {
    static const std::array<OptionRow, 7> rows = {{
        {{"h", "help"}, nullptr, "Show this help and exit."},
        {{"version"}, nullptr, "Show the version and exit."},
        {{"list-devices"},
         nullptr,
         "List the microphones and speakers that the microphone and speaker settings can "
         "name, and exit."},
        {{"config"},
         "FILE",
         "Read the settings from FILE instead of $XDG_CONFIG_HOME/TovrinAI/tovrinai.conf "
         "(~/.config/TovrinAI/tovrinai.conf)."},
        {{"status"}, nullptr, "Show a status line in the window (the status setting)."},
        {{"fast"},
         nullptr,
         "Stream replies and speak them sentence by sentence (the fast setting)."},
        {{"desktop"},
         nullptr,
         "Run as the desktop menu starts TovrinAI: work in $XDG_STATE_HOME/tovrinai, with "
         "status and remember on unless the settings turn them off."},
    }};
    return rows;
}

// `words` filled into lines of at most 79 columns, each after `indent`.
std::string wrapped(std::string_view words, const std::string& indent) {
    // Words are placed greedily and never split, so one wider than the line stands alone and runs
    // past the width.
    constexpr std::size_t k_width = 79;
    std::string out;
    std::string line = indent;
    while (!words.empty()) {
        const auto space = words.find(' ');
        const std::string_view word = words.substr(0, space);
        // The last word has no space after it; removing everything then ends the loop.
        words.remove_prefix(space == std::string_view::npos ? words.size() : space + 1);
        // The extra 1 is the joining space: a line of 70 columns takes a word of 8 (79) but wraps
        // before one of 9 (80). A line holding just the indent never wraps, which avoids blank
        // lines.
        if (line.size() > indent.size() && line.size() + 1 + word.size() > k_width) {
            out += line + "\n";
            line = indent;
        }
        if (line.size() > indent.size()) {
            line += ' ';
        }
        line.append(word);
    }
    return out + line + "\n";
}

}  // namespace

ParsedCommandLine parse_command_line(const QStringList& arguments) {
    QCommandLineParser parser;
    // Makes "-fast" mean "--fast"; by default Qt would read it as the short options f, a, s and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow& row : option_table()) {
        QCommandLineOption option(row.names, QString::fromUtf8(row.help));
        // A value name is what tells Qt that the option takes a value; without one it is a switch.
        if (row.value != nullptr) {
            option.setValueName(QString::fromLatin1(row.value));
        }
        parser.addOption(option);
    }
    ParsedCommandLine out;
    // parse() reports failure through its result, whereas process() would print the error and end
    // the program itself.
    if (!parser.parse(arguments)) {
        out.error = parser.errorText().toStdString();
        return out;
    }
    if (!parser.positionalArguments().isEmpty()) {
        out.error =
            "Unexpected argument '" + parser.positionalArguments().front().toStdString() + "'.";
        return out;
    }
    CommandLine options;
    options.help = parser.isSet(QStringLiteral("help"));
    options.version = parser.isSet(QStringLiteral("version"));
    options.list_devices = parser.isSet(QStringLiteral("list-devices"));
    // Left unset when the option is absent, so the caller can tell that from an empty FILE. If the
    // option is repeated, the last value counts.
    if (parser.isSet(QStringLiteral("config"))) {
        options.config = parser.value(QStringLiteral("config"));
    }
    options.status = parser.isSet(QStringLiteral("status"));
    options.fast = parser.isSet(QStringLiteral("fast"));
    options.desktop = parser.isSet(QStringLiteral("desktop"));
    out.options = options;
    return out;
}

std::string usage_text() {
    std::string text =
        "Usage: tovrinai [options]\n"
        "A desktop voice assistant: press START and talk.\n"
        "\n"
        "Options:\n";
    for (const OptionRow& row : option_table()) {
        std::string names;
        for (const QString& name : row.names) {
            if (!names.empty()) {
                names += ", ";
            }
            // One-letter names get a single dash, giving "-h, --help"; a value's name follows
            // after a space, as in "--config FILE".
            names += name.size() == 1 ? "-" : "--";
            names += name.toStdString();
        }
        if (row.value != nullptr) {
            names += std::string(" ") + row.value;
        }
        text += "  " + names + "\n" + wrapped(row.help, "      ");
    }
    text +=
        "\n"
        "Settings come from built-in defaults, the settings file, the environment and these\n"
        "options, each overriding the one before. See tovrinai(1) for every setting.\n";
    return text;
}

std::string version_text() {
    return "TovrinAI 1.1\n";
}

}  // namespace tovrin
