#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace tovrin {

// What the command line asks for.
struct CommandLine {
    bool help = false;              // --help, -h: the usage, then exit
    bool version = false;           // --version: "TovrinAI 1.1", then exit
    bool list_devices = false;      // --list-devices: SDL's microphones and speakers, then exit
    std::optional<QString> config;  // --config FILE: this settings file instead of the default
    bool status = false;            // --status
    bool fast = false;              // --fast
    bool desktop = false;           // --desktop: started from the desktop's menu
};

// The command line, or why it cannot be used.
struct ParsedCommandLine {
    std::optional<CommandLine> options;
    std::string error;  // an unknown option, a missing FILE, a stray argument
};

// Parses `arguments` (the program's name first). Pure; needs no QCoreApplication, so that
// --help, --version and --list-devices answer with no display.
ParsedCommandLine parse_command_line(const QStringList& arguments);

// The usage text --help prints, and an unusable command line prints on stderr.
std::string usage_text();

// What --version prints.
std::string version_text();

}  // namespace tovrin
