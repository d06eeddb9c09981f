#!/usr/bin/env bash
# qm571ctl's bash completion, as bash runs it on Tab: for each command line
# of a table, COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT are set as
# bash sets them with its default word breaks (so '=' and ':' are words of
# their own), the completion function is called and COMPREPLY is compared.
# The program is reached through a wrapper that logs its arguments: on Tab
# it may only be asked for help and for the ports it would list without
# opening any.
#   test_completion.sh COMPLETION_SCRIPT QM571CTL
set -uo pipefail
script=$1 real_program=$2

# shellcheck source=/dev/null
. /usr/share/bash-completion/bash_completion || exit 1
# shellcheck source=/dev/null
. "$script" || exit 1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qm571-completion.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
program=$tmp/bin/qm571ctl
mkdir -p "$tmp/bin" "$tmp/config/qm571-config" "$tmp/dir"
printf '#!/bin/sh\necho "$*" >>%s/calls\nexec %s "$@"\n' "$tmp" "$real_program" >"$program"
chmod +x "$program"
# A store of the test's own: COM7 and COM9 are mapped, neither exists.
export XDG_CONFIG_HOME=$tmp/config
printf '[Ports]\nCOM7=%s\nCOM9=rfc2217://localhost:4001\n' "$tmp/ttyQM7" \
    >"$tmp/config/qm571-config/qm571-config.conf"
touch "$tmp/ttyQM8" "$tmp/profile-a.conf" "$tmp/profile-b.conf"
printf '[defaults]\nprofile = a.profile\n[unit boiler-1]\nport = COM7\n [ UNIT boiler-2 ] # hall\nport = COM9\n[unit lab]\nport = COM8\n' \
    >"$tmp/plant.fleet"
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'

failures=0

# check LINE EXPECTED: completes LINE (after the program's name) with the
# cursor at its end; EXPECTED is the sorted answers, one blank between.
check() {
    local line=$1 expected=$2
    COMP_LINE="$program $line"
    COMP_POINT=${#COMP_LINE}
    # Words as readline cuts them: blanks separate, and a run of '=' or ':'
    # is a word of its own.
    COMP_WORDS=()
    local word="" c i
    for ((i = 0; i < ${#COMP_LINE}; i++)); do
        c=${COMP_LINE:i:1}
        if [[ $c == ' ' ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=""
        elif [[ $c == [=:] ]]; then
            [[ -n $word && $word != *[=:] ]] && { COMP_WORDS+=("$word"); word=""; }
            word+=$c
        else
            [[ $word == *[=:] ]] && { COMP_WORDS+=("$word"); word=""; }
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _qm571ctl qm571ctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: qm571ctl $line<TAB>"
        echo "  expected: $expected"
        echo "  got:      $got"
        failures=$((failures + 1))
    fi
}

t=$tmp
# Commands, and options: common ones anywhere, a command's own after it.
check "" "apply audit batch dump enter get journal ports search set"
check "s" "search set"
check "--js" "--json"
check "--station 3 g" "get"
check "get --st" "--station --stop-bits"
check "ports --no" "--no-journal --no-open"
check "get --no" "--no-journal"
check "apply --en" "--enter-wait"
# Parameter names: get takes the read-only ones, set does not, and waits
# after "=" for the value.
check "get device.t" "device.temperature"
check "--port COM7 get slave.b" "slave.baud slave.byte_length"
check "set dev" "device.idle_timeout= device.mode="
check "set device.te" ""
# A list parameter's values after "name=", whatever the cursor's word.
check "set slave.parity=" "even none odd"
check "set slave.parity=o" "odd"
check "set slave.parity=odd master1.stop_bits=1" "1 1.5"
check "set device.mode=send-a" "send-after-receiving"
check "set slave.baud=115" "115200"
check "set slave.baud=576" ""
check "set slave.gap_time=" ""
# Line options.
check "--parity=" "even none odd"
check "get --stop-bits " "1 2"
check "--baud 192" "19200"
check "search --rates 9600,1152" "9600,115200"
# Ports from the store and device paths, also after '=' and in a list.
check "--port COM" "$(LC_ALL=C "$real_program" ports --no-open | cut -f1 | sort | paste -sd ' ')"
check "--port COM7" "COM7"
check "--port=COM9" "COM9"
check "--port $t/ttyQ" "$t/ttyQM7 $t/ttyQM8"
check "search --ports COM7,$t/ttyQM7" "COM7,$t/ttyQM7"
check "search --ports=COM9,COM7" "COM9,COM7"
check "--port rfc" "rfc2217://localhost:4001"
check "--port rfc2217://localhost:40" "4001"
check "--port=rfc2217://localhost:" "4001"
# Files after dump, apply and batch, also after apply's --verify.
check "dump $t/pro" "$t/profile-a.conf $t/profile-b.conf"
check "apply $t/profile-b" "$t/profile-b.conf"
check "apply --verify $t/profile-a" "$t/profile-a.conf"
check "--json batch $t/di" "$t/dir"
check "batch $t/profile-a.conf --report $t/profile-b" "$t/profile-b.conf"
check "batch $t/profile-a.conf --report=$t/di" "$t/dir"
check "batch --un" "--units"
# audit: the fleet file, output files, and the units of the fleet file on
# the line after --unit.
check "audit $t/pla" "$t/plant.fleet"
check "audit $t/plant.fleet --csv $t/profile-a" "$t/profile-a.conf"
check "audit $t/plant.fleet --prometheus=$t/di" "$t/dir"
check "audit $t/plant.fleet --unit " "boiler-1 boiler-2 lab"
check "audit --jobs 4 $t/plant.fleet --unit lab --unit=boi" "boiler-1 boiler-2"
check "audit --unit " ""
check "audit --u" "--unit"
# journal: its files, --journal's file, parameter names; a hardware id has
# nothing to offer.
check "journal $t/profile-b" "$t/profile-b.conf"
check "--journal $t/di" "$t/dir"
check "journal --parameter device.t" "device.temperature"
check "journal $t/plant.fleet --unit " ""
check "journal --veri" "--verify"

# Never anything that could open a port.
while IFS= read -r call; do
    case $call in
        --help | *" --help" | "ports --no-open") ;;
        *)
            echo "FAIL: completion ran \"qm571ctl $call\""
            failures=$((failures + 1))
            ;;
    esac
done <"$tmp/calls"
grep -qx "ports --no-open" "$tmp/calls" || { echo "FAIL: ports were never listed"; failures=$((failures + 1)); }

[ $failures -eq 0 ] || { echo "$failures completion check(s) failed"; exit 1; }
echo "completion checks passed"
