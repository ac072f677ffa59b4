#!/usr/bin/env bash
# Runs a Windows program under Wine in the build folder's own prefix, display and wineserver.
#   wine-run.sh PROGRAM [ARGS...]   run it (the prefix, Xvfb and the wineserver start on demand)
#   wine-run.sh --start             only make sure everything is up
#   wine-run.sh --stop              end the wineserver (and its Wine processes) and the Xvfb
# PIRAX_WINE_DIR names the folder that holds the prefix and the state (the build folder's wine/).
# PIRAX_WINE_DISPLAY, when set, is a display to use instead of a private Xvfb (the demo's window
# on the user's screen); PIRAX_WINE_LINGER the seconds the wineserver stays after its last Wine
# process (default 60).
# PIRAX_WINE_CAPTURE=1 (the tests' emulator) passes the program's output on once it has ended
# instead of as it comes.
# PIRAX_WINE_DPI, when set, is the screen's DPI in that prefix (Wine's LogPixels; 96 otherwise):
# give such a prefix a folder of its own, since every program of a prefix sees its DPI.
# Everything it starts has its output on /dev/null: a service that inherited CTest's pipe would
# keep a test from ending.
set -euo pipefail

# Debian's Wine has no preloader: its loader lies at 0x7d000000 and the kernel starts its heap
# anywhere in the gigabyte above, now and then on the shared user data Wine maps at 0x7ffe0000
# (that process dies unstarted, ERROR_INTERNAL_ERROR). Every Wine process started from here
# inherits the fixed layout (where the kernel refuses it, the layout stays random).
if (((16#$(cat /proc/$$/personality) & 0x40000) == 0)) && setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R "$0" "$@"
fi

dir=${PIRAX_WINE_DIR:?PIRAX_WINE_DIR must name the build folder\'s wine folder}
mkdir -p "$dir"
export WINEPREFIX=$dir/prefix
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while a prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# The process recorded in file $1 runs (an ended one may stay a zombie when nobody reaps it).
alive() {
    [ -s "$1" ] || return 1
    local state
    state=$(awk '{print $3}' "/proc/$(cat "$1")/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

start_xvfb() {
    rm -f "$dir/display" "$dir/xvfb.pid"
    # A display number well away from the usual ones; Xvfb writes it to fd 3 once it is ready.
    local n
    for n in $(seq 140 239); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        setsid Xvfb ":$n" -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 \
            3>"$dir/display" </dev/null >/dev/null 2>&1 &
        echo $! >"$dir/xvfb.pid"
        for _ in $(seq 1 200); do
            [ -s "$dir/display" ] && grep -q '^[0-9]' "$dir/display" && return 0
            alive "$dir/xvfb.pid" || break
            sleep 0.05
        done
        # Taken meanwhile by someone else: the next number.
        rm -f "$dir/xvfb.pid" "$dir/display"
    done
    echo "wine-run: Xvfb did not start" >&2
    return 1
}

# Without a --stop the wineserver ends this long after its last Wine process, and the Xvfb
# follows it (watch_xvfb): nothing is left behind by a run outside CTest.
linger=${PIRAX_WINE_LINGER:-60}

start_wineserver() {
    # In the foreground of a background job, so that its process id is ours to end.
    wineserver -f -p"$linger" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/wineserver.pid"
    # The services (explorer, winedevice) start now, not under the first test.
    wineboot </dev/null >/dev/null 2>&1 || true
}

# Ends the Xvfb once no wineserver of this folder runs any more (under the lock, so that a run
# starting meanwhile either sees both or neither).
watch_xvfb() {
    local xvfb=$1
    while sleep 5; do
        exec 8>"$dir/lock"
        flock 8
        if [ "$(cat "$dir/xvfb.pid" 2>/dev/null)" != "$xvfb" ]; then exit 0; fi
        if ! alive "$dir/wineserver.pid"; then
            kill "$xvfb" 2>/dev/null || true
            rm -f "$dir/xvfb.pid" "$dir/display" "$dir/wineserver.pid"
            exit 0
        fi
        flock -u 8
        exec 8>&-
    done
}

stop_all() {
    if alive "$dir/wineserver.pid"; then
        wineserver -k </dev/null >/dev/null 2>&1 || true
        wineserver -w </dev/null >/dev/null 2>&1 || true
        kill "$(cat "$dir/wineserver.pid")" 2>/dev/null || true
    fi
    rm -f "$dir/wineserver.pid"
    if alive "$dir/xvfb.pid"; then
        kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
    fi
    rm -f "$dir/xvfb.pid" "$dir/display" "$dir/user-display"
}

make_prefix() {
    rm -rf "$WINEPREFIX" "$dir/dpi"
    # wineboot's exit code is not the prefix's: now and then it fails with the prefix made (seen
    # on a fresh build folder's first test), so the prefix itself is what is checked.
    wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    if [ ! -s "$WINEPREFIX/system.reg" ] || [ ! -d "$WINEPREFIX/drive_c/windows" ]; then
        echo "wine-run: wineboot did not make the prefix $WINEPREFIX" >&2
        return 1
    fi
    # Debian's Wine leaves the Fonts folder empty: "MS Sans Serif" and friends come from here.
    local fonts=$WINEPREFIX/drive_c/windows/Fonts
    mkdir -p "$fonts"
    cp -n /usr/share/wine/fonts/* "$fonts"/ 2>/dev/null || true
    touch "$WINEPREFIX/.pirax-ready"
}

# Wine reads the DPI from the user's desktop settings when a program starts.
set_dpi() {
    [ "$(cat "$dir/dpi" 2>/dev/null || echo 96)" = "$1" ] && return 0
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
        </dev/null >/dev/null 2>&1 9>&-
    echo "$1" >"$dir/dpi"
}

# The display for the Wine processes: the caller's (PIRAX_WINE_DISPLAY) or the private Xvfb. The
# first Wine process fixes the display for the wineserver's life: one on another display goes.
ensure_display() {
    if [ -n "${PIRAX_WINE_DISPLAY:-}" ]; then
        if alive "$dir/xvfb.pid" || [ "$(cat "$dir/user-display" 2>/dev/null)" != "$PIRAX_WINE_DISPLAY" ]; then
            stop_all
            echo "$PIRAX_WINE_DISPLAY" >"$dir/user-display"
        fi
        DISPLAY=$PIRAX_WINE_DISPLAY
    else
        if [ -e "$dir/user-display" ] || ! alive "$dir/xvfb.pid"; then
            stop_all
            start_xvfb
        fi
        DISPLAY=:$(head -n1 "$dir/display")
    fi
    export DISPLAY
}

ensure_up() {
    exec 9>"$dir/lock"
    flock 9
    ensure_display
    if [ ! -e "$WINEPREFIX/.pirax-ready" ]; then
        # A new prefix gets a wineserver of its own.
        if alive "$dir/wineserver.pid"; then
            stop_all
            ensure_display
        fi
        make_prefix
    fi
    if ! alive "$dir/wineserver.pid"; then
        start_wineserver
        if [ -z "${PIRAX_WINE_DISPLAY:-}" ]; then
            watch_xvfb "$(cat "$dir/xvfb.pid")" </dev/null >/dev/null 2>&1 9>&- &
        fi
    fi
    set_dpi "${PIRAX_WINE_DPI:-96}"
    flock -u 9
    exec 9>&-
}

case "${1:-}" in
    --stop)
        exec 9>"$dir/lock"
        flock 9
        stop_all
        exit 0
        ;;
    --start)
        ensure_up
        exit 0
        ;;
    "")
        echo "usage: wine-run.sh PROGRAM [ARGS...] | --start | --stop" >&2
        exit 2
        ;;
esac

ensure_up
if [ "${PIRAX_WINE_CAPTURE:-}" = 1 ]; then
    # Output through files, copied out once the program has ended: a handle to it that outlives
    # the program (kept by another Wine process, or by the wineserver for one) would otherwise
    # hold the caller's pipe open, and CTest waits for that pipe to close.
    out=$(mktemp "${TMPDIR:-/tmp}/pirax-wine.XXXXXX")
    err=$out.err
    wine "$@" <&0 >"$out" 2>"$err" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null' TERM INT HUP
    rc=0
    wait "$pid" || rc=$?
    # A signal ends the first wait early: wait for the program itself.
    while kill -0 "$pid" 2>/dev/null; do wait "$pid" || rc=$?; done
    cat "$out"
    cat "$err" >&2
    rm -f "$out" "$err"
    exit "$rc"
fi
exec wine "$@"
