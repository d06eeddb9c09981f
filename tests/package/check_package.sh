#!/usr/bin/env bash
# Builds the Debian package in an optimised build of its own, unpacks it and
# checks what a user gets: the package's name and dependencies, every program
# answering --version and --help without a display, a man page per program
# naming every option the program lists, qm571ctl's bash completion where
# bash-completion looks for it, a menu entry and metainfo that
# validate together with the icon they name, and lintian finding no error or
# warning.
#   check_package.sh SOURCE_DIR WORK_DIR VERSION [COMPILER_LAUNCHER]
set -euo pipefail
src=$1 work=$2 version=$3 launcher=${4:-}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

build=$work/build
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM571_TESTS=OFF \
    ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher} >/dev/null
rm -f "$build"/*.deb
cmake --build "$build" --target package -j"$(nproc)" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; exit 1; }

deb=$build/qm571-config_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $deb; made: $(ls "$build"/*.deb 2>&1)" >&2; exit 1; }
echo "package: $deb"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6serialport6 libc6; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done

root=$(mktemp -d "${TMPDIR:-/tmp}/qm571-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

# Run as a user without a display would, against the unpacked files only.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH "$@"; }
programs=()
for program in "$root"/usr/bin/*; do
    name=$(basename "$program")
    programs+=("$name")
    out=$(run "$program" --version) || fail "$name --version exits $?"
    [ "$out" = "$name $version" ] || fail "$name --version prints '$out'"
    help=$(run "$program" --help) || fail "$name --help exits $?"
    [[ $help == *Usage* ]] || fail "$name --help prints no usage"

    page=$root/usr/share/man/man1/$name.1.gz
    if [ ! -f "$page" ]; then
        fail "$name has no man page"
        continue
    fi
    warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot show $name.1"
    [ -z "$warnings" ] || fail "$name.1: $warnings"
    troff=$(zcat "$page")
    for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
        grep -qF -- "${option//-/\\-}" <<<"$troff" || fail "$name.1 does not mention $option"
    done
done
echo "programs: ${programs[*]}"
for expected in qm571-config qm571ctl qm571-sim; do
    [[ " ${programs[*]} " == *" $expected "* ]] || fail "$expected is not in usr/bin"
done

# bash-completion loads a command's completion from this path by its name.
completion=$root/usr/share/bash-completion/completions/qm571ctl
if [ -f "$completion" ]; then
    defined=$(bash -c '. "$1" && complete -p qm571ctl' _ "$completion" 2>&1) ||
        fail "the completion script does not load: $defined"
    [[ $defined == *"-F _qm571ctl qm571ctl"* ]] || fail "the completion script sets '$defined'"
else
    fail "no bash completion at /usr/share/bash-completion/completions/qm571ctl"
fi

desktop=("$root"/usr/share/applications/*.desktop)
[ ${#desktop[@]} -eq 1 ] && [ -f "${desktop[0]}" ] || fail "not one desktop entry: ${desktop[*]}"
desktop-file-validate "${desktop[0]}" || fail "desktop-file-validate"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "${desktop[0]}")
[ -x "$root/usr/bin/$exec_program" ] || fail "Exec names '$exec_program', not a packaged program"
icon=$(sed -n 's/^Icon=//p' "${desktop[0]}")
for size in 16 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    file -b "$png" | grep -q "PNG image data, $size x $size" || fail "icon $png: $(file -b "$png")"
done
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

# lintian's full output is shown; errors and warnings fail.
lintian_status=0
lintian_out=$(lintian --info --fail-on error,warning "$deb" 2>&1) || lintian_status=$?
grep -v '^running with root privileges' <<<"$lintian_out" || true
[ $lintian_status -eq 0 ] || fail "lintian exits $lintian_status"

[ $failures -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package checks passed"
