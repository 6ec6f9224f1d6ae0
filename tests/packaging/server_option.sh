#!/usr/bin/env bash
# A prebuilt server given at configure time is installed under the name the shell looks for, and the option
# refuses to share that place with the development companion.
# Usage: server_option.sh SOURCE_DIR
source "$(dirname "$0")/common.sh"
src=$1
make_scratch

printf '#!/bin/sh\necho prebuilt server\n' >"$scratch/my-server"
chmod 755 "$scratch/my-server"
configure() {
    cmake -S "$src" -B "$scratch/build" -DQM_GUI=OFF -DQM_TESTS=OFF "$@" >"$scratch/configure.log" 2>&1
}

configure -DQM_SERVER_EXECUTABLE="$scratch/my-server" || { cat "$scratch/configure.log"; fail "configure failed"; }
DESTDIR="$scratch/root" cmake --install "$scratch/build" --prefix /usr --component server >/dev/null
installed="$scratch/root/usr/libexec/quor-mirel-desktop/quor-mirel"
[ -x "$installed" ] || fail "the server was not installed as $installed"
[ "$("$installed")" = "prebuilt server" ] || fail "the installed server is not the given one"

rm -rf "$scratch/build"
if configure -DQM_SERVER_EXECUTABLE="$scratch/my-server" -DQM_INSTALL_COMPANION=ON; then
    fail "configure accepted both a server executable and the companion"
fi
grep -q "choose one" "$scratch/configure.log" || { cat "$scratch/configure.log"; fail "no clear configure error"; }
echo "server option works"
