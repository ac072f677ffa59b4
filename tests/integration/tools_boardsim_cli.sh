#!/usr/bin/env bash
# pirax-boardsim's command line as a program: a bad option is one line on the error output that
# names it, with its value, and points to --help, with exit code 2; --help and --version answer
# on standard output with 0, wherever they stand; a link or trace file it cannot make is named
# with the system's reason.
#   tools_boardsim_cli.sh PIRAX_BOARDSIM
set -uo pipefail
sim=$1
failures=0
usage="Usage: pirax-boardsim \\[options\\]"  # a pattern
work=$(mktemp -d "${TMPDIR:-/tmp}/pirax-boardsim-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

bad() {  # bad LINE ARGS...: the one line on stderr, nothing on stdout, exit code 2
    local want=$1 out rc
    shift
    out=$("$sim" "$@" 2>"$work/err")
    rc=$?
    [ "$rc" -eq 2 ] || fail "$*: exit code $rc"
    [ "$(cat "$work/err")" = "$want (see pirax-boardsim --help)" ] \
        || fail "$*: error output \"$(cat "$work/err")\""
    [ -z "$out" ] || fail "$*: standard output \"$out\""
}

answers() {  # answers PATTERN ARGS...: stdout's first line, nothing on stderr, exit code 0
    local want=$1 out rc
    shift
    out=$("$sim" "$@" 2>"$work/err")
    rc=$?
    [ "$rc" -eq 0 ] || fail "$*: exit code $rc"
    # shellcheck disable=SC2053 # the want is a pattern
    [[ "$(sed -n 1p <<<"$out")" == $want ]] || fail "$*: first line \"$(sed -n 1p <<<"$out")\""
    [ ! -s "$work/err" ] || fail "$*: error output \"$(cat "$work/err")\""
}

cannot() {  # cannot PATTERN ARGS...: exit code 1 with the line (the simulator ends at once)
    local want=$1 rc
    shift
    timeout 10 "$sim" "$@" >/dev/null 2>"$work/err"
    rc=$?
    [ "$rc" -eq 1 ] || fail "$*: exit code $rc"
    # shellcheck disable=SC2053 # the want is a pattern
    [[ "$(cat "$work/err")" == $want ]] || fail "$*: error output \"$(cat "$work/err")\""
}

bad 'pirax-boardsim: --rate: bad value "abc"' --rate abc
bad 'pirax-boardsim: unknown option --frob' --rate 20 --frob
bad 'pirax-boardsim: --mute: missing value' --mute
bad 'pirax-boardsim: --signal: bad value "sine:100"' --signal sine:100 --link /nonexistent/x

answers "$usage" --help
answers "$usage" --rate 20 --help
answers "$usage" --frob --help
answers "pirax-boardsim [0-9]*.[0-9]*" --version
answers "pirax-boardsim [0-9]*" --rate 20 --version
answers "$usage" -h

cannot "pirax-boardsim: cannot make the link /nonexistent/x to /dev/pts/*: No such file or directory" \
    --link /nonexistent/x
cannot "pirax-boardsim: cannot write the trace file /nonexistent/t.txt: No such file or directory" \
    --trace /nonexistent/t.txt

[ "$failures" -eq 0 ] || exit 1
echo "all passed"
