#!/bin/sh
# Installs a configured and built TovrinAI tree into PREFIX (cmake --install) and checks what
# lands there: exactly the program, its pictures, the desktop entry, the themed icons, the
# AppStream metadata, the man page and the copyright note (no test, no benchmark); that the
# desktop entry and the metadata pass their validators; that the man page formats without a
# warning; and that the installed program answers --version with no display.
#
#   check_tree.sh BUILD_DIR PREFIX
#
# Every check runs and is reported; the exit code is 1 when any failed.
set -u
build=${1:?usage: check_tree.sh BUILD_DIR PREFIX}
prefix=${2:?usage: check_tree.sh BUILD_DIR PREFIX}
id=ai.tovrin.TovrinAI

failures=0
pass() { echo "ok   - $1"; }
fail() {
    echo "FAIL - $1"
    failures=$((failures + 1))
}
# Runs a validator, shows what it said, and passes when it exits 0.
said() {
    what=$1
    shift
    if out=$("$@" 2>&1); then pass "$what"; else fail "$what"; fi
    [ -n "$out" ] && echo "$out" | sed 's/^/    /'
    return 0
}

if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
    fail "cmake --install"
    cat "$prefix.log"
    exit 1
fi
rm -f "$prefix.log"

expected=$(
    {
        echo bin/tovrinai
        echo share/applications/$id.desktop
        echo share/doc/tovrinai/copyright
        for n in 16 24 32 48 64 128 256; do echo share/icons/hicolor/${n}x$n/apps/$id.png; done
        echo share/man/man1/tovrinai.1.gz
        echo share/metainfo/$id.metainfo.xml
        echo share/tovrinai/TovrinAI.ico
        echo share/tovrinai/TovrinAI.jpg
    } | sort
)
got=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$got" = "$expected" ]; then
    pass "the installed files are exactly the expected $(echo "$got" | wc -l)"
else
    fail "the installed files are exactly the expected ones (- expected, + installed):"
    echo "$expected" >"$prefix.expected"
    echo "$got" | diff "$prefix.expected" - | grep '^[<>]' | sed 's/^</    -/; s/^>/    +/'
    rm -f "$prefix.expected"
fi

for n in 16 24 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${n}x$n/apps/$id.png
    if file "$icon" | grep -q "PNG image data, $n x $n,"; then :; else fail "$icon is a $n x $n PNG"; fi
done
pass "each themed icon is a PNG of its folder's size"

said "desktop-file-validate exits 0" desktop-file-validate "$prefix/share/applications/$id.desktop"
said "appstreamcli validate --no-net exits 0" \
    appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
said "appstreamcli validate-tree --no-net exits 0" appstreamcli validate-tree --no-net "$prefix"
man_warnings=$(zcat "$prefix/share/man/man1/tovrinai.1.gz" | groff -man -ww -z 2>&1)
if [ -z "$man_warnings" ]; then pass "the man page formats without a warning"; else
    fail "the man page formats without a warning:"
    echo "$man_warnings" | sed 's/^/    /'
fi
grep -q '^Exec=tovrinai --desktop$' "$prefix/share/applications/$id.desktop" &&
    pass "the desktop entry starts tovrinai --desktop" ||
    fail "the desktop entry starts tovrinai --desktop"

version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/tovrinai" --version 2>&1)
if [ "$version" = "TovrinAI 1.1" ]; then pass "the installed program answers --version with no display"; else
    fail "the installed program answers --version with no display (got: $version)"
fi

[ "$failures" -eq 0 ]
