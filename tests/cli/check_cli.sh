#!/bin/sh
# korvald-cli on the simulated controller, run as a user runs it: output, messages, statuses.
set -u
cli=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failed=0

expect() { # expect NAME STATUS WANTED-STDOUT-LINE|"" WANTED-STDERR|"" -- ARGS...
    name=$1 want=$2 out=$3 err=$4
    shift 5
    "$cli" "$@" >out.txt 2>err.txt
    got=$?
    if [ "$got" -ne "$want" ]; then
        echo "$name: status $got, wanted $want"; cat err.txt; failed=1
    fi
    if [ -n "$out" ] && ! grep -qxF -- "$out" out.txt; then
        echo "$name: no line '$out' in:"; cat out.txt; failed=1
    fi
    if [ -n "$err" ] && ! grep -qxF -- "$err" err.txt; then
        echo "$name: no message '$err' in:"; cat err.txt; failed=1
    fi
}

# A fresh memory file is the demo's controller.
expect read-default 0 "full speed = 1.90" "" -- --sim=fresh.mem read
for line in "neutral = 1.50" "stop/ret. = 1.10" "EMF brake = medium" "overtemp. protect. = on" \
    "timing = 15,0°" "Frequency = 7,8 kHz"; do
    grep -qxF -- "$line" out.txt || { echo "read-default: no line '$line'"; failed=1; }
done
[ -f fresh.mem ] || { echo "the memory file was not kept"; failed=1; }
expect identify 0 "set up = yes" "" -- --sim=fresh.mem identify
grep -qxF "format level = 20" out.txt || { echo "identify: no format level"; cat out.txt; failed=1; }
expect read-memory1 0 "EMF brake = medium" "" -- --sim=fresh.mem read --memory 1
expect read-memory2 1 "" "Modellspeicher2 leer!" -- --sim=fresh.mem read --memory 2
expect link-test 0 "driver = simulated" "" -- --sim=fresh.mem link-test
expect ports 0 "COM2  simulated COM2  ok" "" -- --sim ports
expect usage-none 2 "" "" --
expect usage-unknown 2 "" "" -- --sim frobnicate
expect usage-memory 2 "" "" -- --sim read --memory 3
expect usage-port 2 "" "" -- --port COM9 read
expect port-missing 3 "" "COM-Init-Error!: /dev/korvald-no-such-port: missing" -- \
    --port /dev/korvald-no-such-port read
exit $failed
