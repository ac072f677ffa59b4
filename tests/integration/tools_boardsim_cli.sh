#!/usr/bin/env bash
# pirax-boardsim's command line as a program: a bad option is named, with its value, on the
# first line of the error output, the usage follows and the exit code is 2; --help prints the
# usage on standard output and exits 0.
#   tools_boardsim_cli.sh PIRAX_BOARDSIM
set -uo pipefail
sim=$1
failures=0
usage="usage: pirax-boardsim [options]"

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

bad() {  # bad FIRST-LINE ARGS...
    local want=$1 err rc
    shift
    err=$("$sim" "$@" 2>&1 >/dev/null)
    rc=$?
    [ "$rc" -eq 2 ] || fail "$*: exit code $rc"
    [ "$(sed -n 1p <<<"$err")" = "$want" ] || fail "$*: first line \"$(sed -n 1p <<<"$err")\""
    [ "$(sed -n 2p <<<"$err")" = "$usage" ] || fail "$*: no usage after the first line"
}

bad 'pirax-boardsim: --rate: bad value "abc"' --rate abc
bad 'pirax-boardsim: unknown option --frob' --rate 20 --frob
bad 'pirax-boardsim: --mute: missing value' --mute
bad 'pirax-boardsim: --signal: bad value "sine:100"' --signal sine:100 --link /nonexistent/x

out=$("$sim" --help 2>/dev/null)
rc=$?
[ "$rc" -eq 0 ] || fail "--help: exit code $rc"
[ "$(sed -n 1p <<<"$out")" = "$usage" ] || fail "--help: no usage on standard output"

[ "$failures" -eq 0 ] || exit 1
echo "all passed"
