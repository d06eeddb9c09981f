#!/usr/bin/env bash
# Builds the Debian packages as a Debian developer would, from a copy of the
# source (dpkg-buildpackage, the tests left to the suite that runs this), and
# checks what a user gets:
# - qm571ctl, qm571-config and qm571-sim, each with its program answering
#   --version (the changelog's version) and --help without a display, its
#   hand-written man page naming every option the program lists (and every
#   option each of its commands' --help lists), and a -dbgsym package
#   holding the program's debug symbols;
# - qm571ctl's dependencies, followed through the archive, reach no Qt GUI or
#   Widgets, no X and no fonts, and its program links none of them; its
#   completion where bash-completion looks for it, and the examples (the
#   example service verified and its sandbox rated by systemd-analyze);
# - the window's menu entry and metainfo validating together with the icon
#   they name, the entry naming the window as the program does and in both
#   of its languages;
# - each package's README and NEWS.Debian;
# - debian/tests/installed-quick passing on the unpacked programs;
# - lintian --pedantic silent on the source and every binary package.
#   check_package.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
rm -rf "$work"
tree=$work/qm571-$version
mkdir -p "$tree"
# The files a clean checkout has (with their changes in a working copy), so
# no build folder or editor file lands in the source package.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        tar --null --no-recursion --ignore-failed-read -T - -cf -) | tar -xf - -C "$tree"
else
    tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$tree"
fi

start=$SECONDS
(cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc) \
    >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log" >&2; exit 1; }
echo "dpkg-buildpackage took $((SECONDS - start)) s"

root=$work/root
mkdir -p "$root"
# Run as a user without a display would, against the unpacked files only.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH "$@"; }
for package in qm571ctl qm571-config qm571-sim; do
    deb=$work/${package}_${version}_$arch.deb
    if [ ! -f "$deb" ]; then
        fail "no $deb"
        continue
    fi
    echo "$package: Depends: $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -x "$deb" "$root"
    program=$root/usr/bin/$package
    if [ ! -x "$program" ]; then
        fail "$package does not hold /usr/bin/$package"
        continue
    fi
    out=$(run "$program" --version) || fail "$package --version exits $?"
    [ "$out" = "$package $version" ] || fail "$package --version prints '$out'"
    help=$(run "$program" --help) || fail "$package --help exits $?"
    [[ $help == *Usage* ]] || fail "$package --help prints no usage"

    page=$root/usr/share/man/man1/$package.1.gz
    if grep -q "/usr/share/man/man1/$package.1.gz\$" <<<"$(dpkg-deb -c "$deb")"; then
        warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot show $package.1"
        [ -z "$warnings" ] || fail "$package.1: $warnings"
        troff=$(zcat "$page")
        # The commands a program lists have options of their own.
        helps=$help
        for command in $(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$help"); do
            helps+=$'\n'$(run "$program" "$command" --help) || fail "$package $command --help exits $?"
        done
        for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$helps" | sort -u); do
            grep -qF -- "${option//-/\\-}" <<<"$troff" || fail "$package.1 does not mention $option"
        done
    else
        fail "$package has no man page"
    fi

    # The symbols dh_strip took out are in the -dbgsym package, under the
    # program's build id.
    build_id=$(readelf -n "$program" | sed -n 's/.*Build ID: *//p')
    dbgsym=$work/$package-dbgsym_${version}_$arch.deb
    if [ -z "$build_id" ] || [ ! -f "$dbgsym" ]; then
        fail "$package: build id '$build_id', debug symbols package $(ls "$dbgsym" 2>&1)"
    elif ! grep -q "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug\$" \
        <<<"$(dpkg-deb -c "$dbgsym")"; then
        fail "$package-dbgsym lacks the symbols of build id $build_id"
    fi
    if grep -q '\.debug_info' <<<"$(readelf -S "$program")"; then
        fail "$package: /usr/bin/$package is not stripped"
    fi
done

# qm571ctl is for hosts without a desktop: neither its package's
# dependencies, followed through the archive, nor its program reach Qt's GUI
# libraries, X or a font.
ctl=$work/qm571ctl_${version}_$arch.deb
if [ -f "$ctl" ]; then
    direct=$(dpkg-deb -f "$ctl" Depends Pre-Depends | sed 's/^[A-Za-z-]*: //' |
        tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g' | grep -v '^$' | sort -u)
    closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances $direct |
        sed -n 's/^[[:space:]]*|\{0,1\}\(Pre\)\{0,1\}Depends: //p; /^[^[:space:]]/p' |
        tr -d '<>' | sort -u)
    [[ $closure == *libqt6core6* ]] || fail "the dependency closure misses libqt6core6: $closure"
    graphical=$(grep -E '^(libqt6(gui|widgets|opengl|xcb)|libx11|libxcb|libgl1|libglx|libegl|libopengl|libfontconfig|fontconfig|libfreetype|fonts-)' \
        <<<"$closure" || true)
    [ -z "$graphical" ] || fail "installing qm571ctl pulls in: $(echo $graphical)"
    needed=$(objdump -p "$root/usr/bin/qm571ctl" | sed -n 's/^ *NEEDED *//p')
    grep -E 'Qt6(Gui|Widgets)|libX|libGL|fontconfig|freetype' <<<"$needed" &&
        fail "qm571ctl links a GUI library"
    echo "qm571ctl links: $(echo $needed)"
fi

# bash-completion loads a command's completion from this path by its name.
completion=$root/usr/share/bash-completion/completions/qm571ctl
if [ -f "$completion" ]; then
    defined=$(bash -c '. "$1" && complete -p qm571ctl' _ "$completion" 2>&1) ||
        fail "the completion script does not load: $defined"
    [[ $defined == *"-F _qm571ctl qm571ctl"* ]] || fail "the completion script sets '$defined'"
else
    fail "no bash completion at /usr/share/bash-completion/completions/qm571ctl"
fi
# Every example of the source is in the package.
for example in "$src"/packaging/examples/*; do
    name=$(basename "$example")
    cmp -s "$example" "$root/usr/share/doc/qm571ctl/examples/$name" ||
        fail "example $name is not in /usr/share/doc/qm571ctl/examples"
done

# The example service and timer, by systemd's own checks (they need no
# running systemd): both verify clean, and the service's sandbox leaves an
# exposure of at most 2.5 ("OK"). verify checks that the program the service
# runs is there: the unpacked one stands in for /usr/bin/qm571ctl.
examples=$root/usr/share/doc/qm571ctl/examples
if command -v systemd-analyze >/dev/null; then
    units=$work/units
    mkdir -p "$units"
    sed "s|/usr/bin/qm571ctl|$root/usr/bin/qm571ctl|" "$examples/qm571-audit.service" \
        >"$units/qm571-audit.service"
    cp "$examples/qm571-audit.timer" "$units/"
    verified=$(systemd-analyze verify --man=no "$units/qm571-audit.service" \
        "$units/qm571-audit.timer" 2>&1) || fail "systemd-analyze verify exits $?: $verified"
    [ -z "$verified" ] || fail "systemd-analyze verify: $verified"
    exposure=$(systemd-analyze security --offline=yes --threshold=25 \
        "$units/qm571-audit.service" 2>&1) ||
        fail "qm571-audit.service is exposed above 2.5: $(grep '^✗' <<<"$exposure")"
    tail -n 1 <<<"$exposure"
else
    echo "systemd-analyze is not installed: the example service is not checked"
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
# The desktop knows the window: by its class on X11 (StartupWMClass, the
# program's application name, its file name) and by the entry's name on
# Wayland, which the program gives (the name is compiled into it). Its name
# is English, Chinese for every Chinese locale as the window is, and it sits
# among the utilities, not the system's own settings.
entry() { sed -n "s/^$1=//p" "${desktop[0]}"; }
[ "$(entry StartupWMClass)" = "$exec_program" ] ||
    fail "StartupWMClass '$(entry StartupWMClass)' is not the program '$exec_program'"
desktop_id=$(basename "${desktop[0]}" .desktop)
grep -qF "$desktop_id" "$root/usr/bin/$exec_program" ||
    fail "$exec_program does not name its desktop entry $desktop_id"
for key in Name GenericName Comment; do
    [[ $(entry "$key") =~ ^[[:print:]]+$ ]] && ! grep -qP '[^\x00-\x7f]' <<<"$(entry "$key")" ||
        fail "$key is not English: '$(entry "$key")'"
    grep -qP '\p{Han}' <<<"$(entry "$key\[zh\]")" || fail "$key[zh] is not Chinese: '$(entry "$key\[zh\]")'"
done
[[ ";$(entry Categories)" == *";Utility;"* ]] || fail "Categories=$(entry Categories)"

# Every package's documentation: the README, and the news that apt-listchanges
# shows on upgrade (what changes for scripts, where a program went).
for package in qm571ctl qm571-config qm571-sim; do
    doc=$root/usr/share/doc/$package
    readme=$(ls "$doc"/README.md* 2>/dev/null | head -n 1)
    if [ -z "$readme" ]; then
        fail "$package has no README in /usr/share/doc/$package"
    elif ! zcat -f "$readme" | cmp -s "$tree/README.md" -; then
        fail "$package's $(basename "$readme") is not the source's README.md"
    fi
    news=$doc/NEWS.Debian.gz
    if [ -f "$news" ]; then
        zcat "$news" >"$work/$package.NEWS"
        if news_version=$(dpkg-parsechangelog -l "$work/$package.NEWS" -S Version 2>&1); then
            [ "$news_version" = "$(dpkg-parsechangelog -l "$tree/debian/NEWS" -S Version)" ] ||
                fail "$package's NEWS.Debian is of version '$news_version'"
        else
            fail "$package's NEWS.Debian does not parse: $news_version"
        fi
    else
        fail "$package has no /usr/share/doc/$package/NEWS.Debian.gz"
    fi
done
zcat "$root/usr/share/doc/qm571-config/NEWS.Debian.gz" | grep -q 'apt install qm571-sim' ||
    fail "NEWS.Debian does not say where qm571-sim now comes from"

# The quick autopkgtest, on the unpacked programs: it needs nothing beyond
# them and a shell.
quick=$work/quick-test
mkdir -p "$quick"
quick_out=$(run PATH="$root/usr/bin:$PATH" AUTOPKGTEST_TMP="$quick" \
    sh "$src/debian/tests/installed-quick" 2>&1) || fail "debian/tests/installed-quick: $quick_out"
echo "$quick_out" | tail -n 1

# lintian on the source and every binary package: every tag it shows, down
# to pedantic ones, fails (debian/*lintian-overrides hold the accepted ones,
# each with its reason).
changes=$work/qm571_${version}_$arch.changes
lintian_status=0
lintian_out=$(lintian -I -E --pedantic --info \
    --fail-on error,warning,info,pedantic,experimental "$changes" 2>&1) || lintian_status=$?
grep -v '^running with root privileges' <<<"$lintian_out" || true
[ $lintian_status -eq 0 ] || fail "lintian exits $lintian_status"

[ $failures -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package checks passed"
