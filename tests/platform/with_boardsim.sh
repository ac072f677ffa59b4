#!/usr/bin/env bash
# Runs a command against pirax-boardsim: starts the simulator with its slave linked at LINK and
# its trace in a fresh folder (PIRAX_BOARD_TRACE names it for the command), runs the command,
# then ends the simulator by its process id.
#   with_boardsim.sh BOARDSIM LINK [simulator options...] -- COMMAND [args...]
# On Windows LINK is $WINEPREFIX/dosdevices/com9, which Wine opens for "COM9"; "-" makes a link
# of the run's own and names it to the POSIX driver in PIRAX_COM9.
set -euo pipefail
boardsim=$1 link=$2
shift 2
sim_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do sim_args+=("$1"); shift; done
[ "${1:-}" = "--" ] || { echo "with_boardsim.sh: no command" >&2; exit 2; }
shift

work=$(mktemp -d /tmp/pirax-boardsim-XXXXXX)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

if [ "$link" = - ]; then
    link=$work/com9
    export PIRAX_COM9=$link
fi
mkdir -p "$(dirname "$link")"
rm -f "$link"
"$boardsim" --link "$link" --trace "$work/trace" "${sim_args[@]}" >"$work/out" 2>"$work/err" &
sim_pid=$!
for _ in $(seq 1 200); do
    [ -L "$link" ] && [ -s "$work/out" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/err" >&2; exit 1; }
    sleep 0.05
done
[ -L "$link" ] || { echo "with_boardsim.sh: the simulator made no link" >&2; exit 1; }

export PIRAX_BOARD_TRACE=$work/trace
# Its exit status is the script's (set -e ends here on a failure, the trap cleans up).
"$@"
