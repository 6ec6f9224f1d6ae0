# The desktop part of deb_lifecycle.sh, run inside scripts/headless (a private X display, a window manager and
# a session bus). QM_ROOT is the root folder the package is installed in, QM_SCRATCH a folder for this run.
# shellcheck shell=bash
title="Quor Mirel"
shell_exe="$QM_ROOT/usr/bin/quor-mirel-desktop"

export HOME="$QM_SCRATCH/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state"
export XDG_DATA_DIRS="$QM_ROOT/usr/share:/usr/share"
export PATH="$QM_ROOT/usr/bin:$PATH"
# The splash stays up long enough to be seen.
export QUOR_COMPANION_STARTUP_DELAY_MS=3000
mkdir -p "$XDG_DATA_HOME/$app_id"

# A loopback port nobody listens on.
free_port() {
    local port
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 40000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
    fail "no free port found"
}
printf 'port = %s\n' "$(free_port)" >"$XDG_DATA_HOME/$app_id/desktop.toml"

# Processes running a program of the private root: only what this test started.
our_pids() {
    local link
    for link in /proc/[0-9]*/exe; do
        [[ "$(readlink "$link" 2>/dev/null)" == "$QM_ROOT"/* ]] && { link=${link#/proc/}; echo "${link%/exe}"; }
    done
    true
}
cleanup() {
    local pid
    for pid in $(our_pids); do kill -KILL "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Window ids whose title is the product's and whose size is WIDTHxHEIGHT.
windows_sized() {
    wmctrl -lG | awk -v size="$1" -v title="$title" '{
        t = $8; for (i = 9; i <= NF; i++) t = t " " $i
        if ($5 "x" $6 == size && t == title) print $1 }'
}
# Polls COMMAND until it prints something or SECONDS pass; prints what it printed.
await() {
    local seconds=$1 got
    shift
    for _ in $(seq $((seconds * 10))); do
        got=$("$@")
        [ -n "$got" ] && { echo "$got"; return 0; }
        sleep 0.1
    done
    return 1
}
shell_log() {
    echo "--- shell output:" >&2
    cat "$QM_SCRATCH/shell.log" >&2 || true
    local log
    for log in "$XDG_DATA_HOME/$app_id"/*.log; do
        [ -f "$log" ] && { echo "--- $log:" >&2; cat "$log" >&2; }
    done
    true
}
# The window carries the desktop entry's WM class and an icon, so docks group it under the entry.
# A window may be listed a moment before its properties are all set.
check_window_identity() {
    has_class() { xprop -id "$1" WM_CLASS | grep -q "\"$app_id\"" && echo yes; }
    has_icon() { xprop -id "$1" _NET_WM_ICON | head -n1 | grep -q 'CARDINAL) = ' && echo yes; }
    await 3 has_class "$1" >/dev/null || fail "WM_CLASS of $2: $(xprop -id "$1" WM_CLASS)"
    await 3 has_icon "$1" >/dev/null || fail "$2 has no icon"
}

await_no_process() {
    for _ in $(seq $(($1 * 10))); do
        [ -n "$(our_pids)" ] || return 0
        sleep 0.1
    done
    fail "processes left $1 s $2: $(our_pids)"
}

"$shell_exe" >"$QM_SCRATCH/shell.log" 2>&1 &
shell_pid=$!
splash=$(await 30 windows_sized 520x380) || { shell_log; fail "no splash window"; }
check_window_identity "$splash" "the splash"
console=$(await 40 windows_sized 1280x840) || { shell_log; fail "no console window after the splash"; }
check_window_identity "$console" "the console"
splash_gone() { wmctrl -l | grep -q "^$splash " || echo gone; }
await 10 splash_gone >/dev/null || fail "the splash stays open beside the console"

wmctrl -i -c "$console"
status=0
for _ in $(seq 200); do kill -0 "$shell_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$shell_pid" 2>/dev/null && { shell_log; fail "the shell still runs 20 s after its console was closed"; }
wait "$shell_pid" || status=$?
[ "$status" -eq 0 ] || { shell_log; fail "the shell exited with $status after its console was closed"; }
await_no_process 5 "after quitting"

# Started the way a menu starts it: through the desktop entry, found on XDG_DATA_DIRS.
gtk-launch "$app_id" >"$QM_SCRATCH/gtk-launch.log" 2>&1 || { cat "$QM_SCRATCH/gtk-launch.log"; fail "gtk-launch failed"; }
await 40 windows_sized 1280x840 >/dev/null || { shell_log; fail "gtk-launch started no console"; }
launched=$(for pid in $(our_pids); do
    if [ "$(readlink "/proc/$pid/exe")" = "$shell_exe" ]; then echo "$pid"; fi
done)
[ "$(wc -w <<<"$launched")" -eq 1 ] || fail "expected one shell process, found: $launched"
kill -TERM "$launched"
await_no_process 10 "after SIGTERM"
echo "splash, console, close, gtk-launch and SIGTERM behaved"
