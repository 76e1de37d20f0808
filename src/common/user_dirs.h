#pragma once

#include <QString>

namespace tovrin {

// The user's base folders as the XDG base directory rules give them: the variable when it
// holds an absolute path, else the usual place under the home folder. Any thread; reads the
// environment only.
QString config_home();  // $XDG_CONFIG_HOME, else ~/.config
QString state_home();   // $XDG_STATE_HOME, else ~/.local/state

// The program's own state folder, $XDG_STATE_HOME/tovrinai: where remembered choices live and
// where a desktop start works.
QString program_state_dir();

// Creates `path` and any missing parent, each new folder readable by the user alone (0700).
// Throws std::runtime_error naming the folder and the cause when it cannot be made.
void make_private_dir(const QString& path);

}  // namespace tovrin
