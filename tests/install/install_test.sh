#!/bin/sh
# The installed tree of this build, checked file by file and with the validators, then started
# from it as the desktop menu starts it (check_tree.sh, start_installed.sh).
#
#   install_test.sh BUILD_DIR          (X11_CLOSE_WINDOW: the x11_close_window helper)
set -u
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
sh "$here/check_tree.sh" "${1:?usage: install_test.sh BUILD_DIR}" "$prefix" || exit 1
sh "$here/start_installed.sh" "$prefix/bin/tovrinai"
