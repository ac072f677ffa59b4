#!/usr/bin/env bash
# The Linux package, made and checked: builds build/pirax_<version>_<arch>.deb (the target
# `package` of the build in DIR, default build/), unpacks it into a scratch folder and checks it
# from there as installed programs: what it holds and depends on, Pirax --version naming the
# user's folder, the recorder's and the simulator's --help, the driver started on the simulated
# board with its settings in the user's folder (offscreen, in a /dev/shm of its own), the menu
# entries under desktop-file-validate, and lintian (where installed) with no error; its warnings
# are listed.
#   tools/package-check.sh [--apt] [DIR]
#   --apt   as root, also: apt install ./pirax_*.deb, the driver started from /usr/bin with its
#           settings in the user's folder, apt purge, and nothing of the package left under /usr
#           (changes the machine: not for CI)
set -euo pipefail
cd "$(dirname "$0")/.."

apt_check=0
if [ "${1:-}" = "--apt" ]; then
    apt_check=1
    shift
fi
build=${1:-build}
[ -f "$build/CMakeCache.txt" ] || { echo "package-check: no build in $build (cmake --preset linux)" >&2; exit 2; }

fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

echo "== the package"
rm -f "$build"/pirax_*.deb
cmake --build "$build" --target package >"$build/package-check-build.log" 2>&1 ||
    { tail -n 30 "$build/package-check-build.log"; fail "cmake --build $build --target package"; }
debs=("$build"/pirax_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "no single pirax_*.deb in $build"; fi
deb=$(realpath "${debs[0]}")
echo "$deb ($(stat -c %s "$deb") bytes)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pirax-package-check.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
root=$scratch/root
dpkg-deb -x "$deb" "$root"

echo "== contents and dependencies"
for f in usr/bin/Pirax usr/bin/Pirax_1 usr/bin/pirax-host usr/bin/pirax-boardsim \
         usr/share/applications/pirax.desktop usr/share/applications/pirax_1.desktop \
         usr/share/applications/pirax-host-view.desktop usr/share/pirax/Pirax.Ini \
         usr/share/doc/pirax/README.md usr/share/doc/pirax/README.Debian \
         usr/share/doc/pirax/copyright usr/share/doc/pirax/changelog.gz \
         usr/share/doc/pirax/docs/architecture.md; do
    [ -f "$root/$f" ] || fail "the package lacks /$f"
done
for size in 16 22 24 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/pirax.png
    [ -f "$icon" ] || fail "no ${size}x${size} icon"
    file -b "$icon" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
        fail "${size}x${size} icon: $(file -b "$icon")"
done
for prog in Pirax Pirax_1 pirax-host pirax-boardsim; do
    file -b "$root/usr/bin/$prog" | grep -q 'ELF.*stripped' || fail "$prog: $(file -b "$root/usr/bin/$prog")"
    file -b "$root/usr/bin/$prog" | grep -q 'not stripped' && fail "$prog is not stripped"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qxF "$lib" || fail "Depends lacks $lib"
done

echo "== the programs, run from the unpacked package"
home=$scratch/home
mkdir -p "$home"
in_package() { env -i PATH="$root/usr/bin:/usr/bin:/bin" HOME="$home" "$@"; }
for pair in Pirax:Pirax.Ini Pirax_1:Pirax1.Ini; do
    prog=${pair%%:*}
    ini=${pair#*:}
    out=$(in_package XDG_CONFIG_HOME="$scratch/config" "$root/usr/bin/$prog" --version)
    echo "$out"
    [ "$(tail -n1 <<<"$out")" = "settings file: $scratch/config/pirax/$ini" ] ||
        fail "$prog --version does not name \$XDG_CONFIG_HOME/pirax/$ini"
    out=$(in_package "$root/usr/bin/$prog" --version)
    [ "$(tail -n1 <<<"$out")" = "settings file: $home/.config/pirax/$ini" ] ||
        fail "$prog --version without XDG_CONFIG_HOME does not name ~/.config/pirax/$ini: $out"
done
if [ -e "$scratch/config" ] || [ -e "$home/.config" ]; then fail "--version made a folder"; fi
in_package "$root/usr/bin/pirax-host" --help | head -n1 | grep -q '^Usage: pirax-host' ||
    fail "pirax-host --help"
in_package "$root/usr/bin/pirax-boardsim" --help >/dev/null || fail "pirax-boardsim --help"
echo "pirax-host --help and pirax-boardsim --help: fine"

# The driver with its settings in the user's folder, on the simulated board named there as its
# COM5, until the board has sent its version line. The block's fixed names get a /dev/shm
# of their own (other drivers may run on this machine).
cat >"$scratch/run-driver.sh" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
scratch=$1 root=$2
mount -t tmpfs tmpfs /dev/shm
mkdir -p "$scratch/home/.config/pirax"
printf '[Pirax]\nCOM=5\nStartExe=0\n' >"$scratch/home/.config/pirax/Pirax.Ini"
"$root/usr/bin/pirax-boardsim" --link "$scratch/adc" >"$scratch/board.out" 2>&1 &
board=$!
for _ in $(seq 100); do [ -e "$scratch/adc" ] && break; sleep 0.1; done
env -i PATH=/usr/bin:/bin HOME="$scratch/home" QT_QPA_PLATFORM=offscreen \
    PIRAX_COM5="$scratch/adc" "$root/usr/bin/Pirax" >"$scratch/driver.out" 2>&1 &
driver=$!
ok=1
for _ in $(seq 300); do
    grep -q '^Inicjacja:COM5' "$scratch/driver.out" && grep -q '^Wersja:' "$scratch/driver.out" && { ok=0; break; }
    kill -0 "$driver" 2>/dev/null || break
    sleep 0.1
done
kill -TERM "$driver" 2>/dev/null || true
wait "$driver" || true
kill -TERM "$board" 2>/dev/null || true
wait "$board" || true
exit "$ok"
SH
chmod +x "$scratch/run-driver.sh"
private_shm=""
if unshare -m true 2>/dev/null; then
    private_shm="unshare -m"
elif unshare -rm true 2>/dev/null; then
    private_shm="unshare -rm"
fi
if [ -n "$private_shm" ]; then
    $private_shm "$scratch/run-driver.sh" "$scratch" "$root" ||
        { tail -n 20 "$scratch/driver.out" "$scratch/board.out"; fail "the unpacked driver did not run on COM5 from ~/.config/pirax/Pirax.Ini"; }
    echo "Pirax from the package, settings in ~/.config/pirax/Pirax.Ini (COM5, the simulated board):"
    sed -n '/^Inicjacja:/,$p' "$scratch/driver.out" | head -n 4
else
    echo "(no mount namespace here: the driver's start is left out, its block's names are fixed)"
fi

echo "== menu entries"
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop-file-validate"
echo "desktop-file-validate: clean"

if command -v lintian >/dev/null; then
    echo "== lintian"
    lint=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
    warnings=$(grep -c '^W: ' <<<"$lint" || true)
    echo "${lint:-no tags}"
    grep -q '^E: ' <<<"$lint" && fail "lintian reports errors"
    echo "lintian: no error, $warnings warning(s)"
else
    echo "(lintian is not installed: left out)"
fi

if [ "$apt_check" -eq 1 ]; then
    echo "== apt install, run, purge"
    [ "$(id -u)" -eq 0 ] || fail "--apt needs root"
    dpkg-query -W pirax >/dev/null 2>&1 && fail "pirax is installed already; remove it first"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$scratch/apt.log" 2>&1 ||
        { cat "$scratch/apt.log"; fail "apt install $deb"; }
    dpkg -L pirax >"$scratch/files"
    grep -qx /usr/share/applications/pirax.desktop "$scratch/files" || fail "no menu entry installed"
    desktop-file-validate /usr/share/applications/pirax.desktop || fail "installed entry"
    out=$(env -i PATH=/usr/bin:/bin HOME="$home" /usr/bin/Pirax --version)
    echo "$out"
    [ "$(tail -n1 <<<"$out")" = "settings file: $home/.config/pirax/Pirax.Ini" ] ||
        fail "the installed Pirax does not read ~/.config/pirax/Pirax.Ini"
    if [ -n "$private_shm" ]; then
        rm -rf "$home/.config"
        $private_shm "$scratch/run-driver.sh" "$scratch" "" ||
            { tail -n 20 "$scratch/driver.out"; fail "the installed driver did not run on COM5"; }
        echo "/usr/bin/Pirax, settings in ~/.config/pirax/Pirax.Ini: $(grep -m1 '^Wersja:' "$scratch/driver.out")"
    fi
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq pirax >>"$scratch/apt.log" 2>&1 ||
        { cat "$scratch/apt.log"; fail "apt purge pirax"; }
    dpkg-query -W pirax >/dev/null 2>&1 && fail "pirax still known to dpkg"
    # What the package had (its folders that others share stay), and anything named after it.
    left=$(while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done <"$scratch/files"
           find /usr -xdev -iname '*pirax*' 2>/dev/null)
    [ -z "$left" ] || fail "left under /usr after purge: $left"
    echo "installed, ran, purged: nothing left under /usr"
fi
echo "package-check: ok"
