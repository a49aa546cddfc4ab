#!/bin/sh
# korvald-cli on the simulated controller, run as a user runs it: output, messages, statuses.
set -u
cli=$1
upd=$2 # the update-file fixtures
demo_upd=${3:-} # the demo's update file as built, where it is built
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failed=0
# Backups of the controller's settings go here, never to the user's home.
export XDG_STATE_HOME="$dir/state"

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
here=$(pwd -P)
expect read-default 0 "full speed = 1.90" \
    "simulated controller: memory in $here/fresh.mem (new: the demo's controller)" -- --sim=fresh.mem read
for line in "neutral = 1.50" "stop/ret. = 1.10" "EMF brake = medium" "overtemp. protect. = on" \
    "timing = 15,0°" "Frequency = 7,8 kHz"; do
    grep -qxF -- "$line" out.txt || { echo "read-default: no line '$line'"; failed=1; }
done
[ -f fresh.mem ] || { echo "the memory file was not kept"; failed=1; }
expect identify 0 "set up = yes" \
    "simulated controller: memory in $here/fresh.mem (kept from the last run)" -- --sim=fresh.mem identify
[ "$(grep -c "^simulated controller: " err.txt)" = 1 ] || { echo "identify: the memory file not named once"; cat err.txt; failed=1; }
# On a terminal a read shows how far it is, and its values then start on lines of their own;
# into a file (as above) it shows nothing.
"$cli" --sim=fresh.mem read >/dev/null 2>pipe.txt
if grep -q "% done" pipe.txt; then echo "progress shown into a file"; failed=1; fi
if command -v script >/dev/null 2>&1; then
    script -qec "'$cli' --sim=fresh.mem read" /dev/null >tty.txt 2>&1
    grep -q "% done, [0-9]* s left" tty.txt || { echo "tty-progress: no progress line"; cat tty.txt; failed=1; }
    tr -d '\r' <tty.txt | grep -qxF "full speed = 1.90" ||
        { echo "tty-progress: the values do not start on a line of their own"; cat tty.txt; failed=1; }
fi
grep -qxF "format level = 20" out.txt || { echo "identify: no format level"; cat out.txt; failed=1; }
expect read-memory1 0 "EMF brake = medium" "" -- --sim=fresh.mem read --memory 1
expect read-memory2 1 "" "Modellspeicher2 leer!" -- --sim=fresh.mem read --memory 2
expect link-test 0 "class = native" "" -- --sim=fresh.mem link-test
grep -qxF "driver = serial8250" out.txt || { echo "link-test: no driver line"; cat out.txt; failed=1; }
# A stand-in chip between the simulated port and the adapter: measured, estimated on, usable.
expect link-test-ftdi 0 "class = ftdi" "" -- --sim=fresh.mem --sim-adapter=ftdi link-test
for pattern in '^driver = ftdi_sio$' '^line change = 10[0-9][0-9]\.[0-9] us$' \
    '^read estimate = [0-9]*\.[0-9] s$' '^update estimate (16 KiB) = [0-9]*\.[0-9] s$'; do
    grep -q -- "$pattern" out.txt || { echo "link-test-ftdi: no line $pattern"; cat out.txt; failed=1; }
done
grep -qv "^simulated controller: memory in " err.txt && { echo "link-test-ftdi: messages:"; cat err.txt; failed=1; }
expect link-test-batch 0 "class = ftdi-batch" "" -- --sim=fresh.mem --sim-adapter=ftdi-batch link-test
grep -q '^read estimate = [0-9]*\.[0-9] s$' out.txt || { echo "link-test-batch: no estimate"; cat out.txt; failed=1; }
expect link-test-no-batch 0 "class = ftdi" "" -- --sim=fresh.mem --sim-adapter=ftdi-batch --no-batch link-test
mkdir -p conf/korvald-setup && echo "ftdi-batch = off" >conf/korvald-setup/korvald.conf
export XDG_CONFIG_HOME="$dir/conf"
expect link-test-batch-off 0 "class = ftdi" "" -- --sim=fresh.mem --sim-adapter=ftdi-batch link-test
# As an editor may write it: a byte-order mark, capitals; a line not understood is said once.
printf '\357\273\277FTDI-Batch = OFF\nftdi-bach = on\n' >conf/korvald-setup/korvald.conf
expect link-test-batch-off-as-written 0 "class = ftdi" \
    "warning: $dir/conf/korvald-setup/korvald.conf: line 2: unknown key \"ftdi-bach\" (known: ftdi-batch); the line is ignored" \
    -- --sim=fresh.mem --sim-adapter=ftdi-batch link-test
[ "$(grep -c "ftdi-bach" err.txt)" -eq 1 ] || { echo "korvald.conf: warned more than once"; cat err.txt; failed=1; }
unset XDG_CONFIG_HOME
expect read-batch 0 "full speed = 1.90" "simulated COM2: FTDI chip in synchronous bit-bang: whole commands per USB transfer" -- --sim=fresh.mem --sim-adapter=ftdi-batch read
expect link-test-ch341 0 "class = ch341" "" -- --sim=fresh.mem --sim-adapter=ch341:0.7:4 link-test
grep -q "^warning: some CH34x chips cannot hold a break" out.txt ||
    { echo "link-test-ch341: no break warning"; cat out.txt; failed=1; }
expect link-test-cdc 3 "device = simulated COM2" "" -- --sim=fresh.mem --sim-adapter=cdc_acm link-test
grep -q "^COM-Init-Error!: simulated COM2: its driver (cdc_acm) does not report CTS" err.txt ||
    { echo "link-test-cdc: no reason"; cat err.txt; failed=1; }
grep -q "^class = " out.txt && { echo "link-test-cdc: measured a refused port"; failed=1; }
expect read-ch341 0 "full speed = 1.90" "" -- --sim=fresh.mem --sim-adapter=ch341 read
expect usage-sim-adapter 2 "" "" -- --sim-adapter=ftdi link-test
expect usage-sim-adapter-class 2 "" "" -- --sim --sim-adapter=ftdx link-test
expect usage-sim-adapter-time 2 "" "" -- --sim --sim-adapter=ch341:0.7:x read
expect ports 0 "COM2  simulated COM2  ok" "" -- --sim ports
# The machine's own ports, numbered into a configuration folder that cannot be made: every
# number listed all the same, and one warning at most.
echo "not a folder" >conf-file
XDG_CONFIG_HOME="$dir/conf-file" "$cli" ports >out.txt 2>err.txt ||
    { echo "ports-unwritable: status $?"; cat err.txt; failed=1; }
for n in 1 2 3 4 5 6 7 8; do
    grep -q "^COM$n  " out.txt || { echo "ports-unwritable: no COM$n in:"; cat out.txt; failed=1; }
done
[ "$(grep -c "^warning: the COM numbers cannot be kept" err.txt)" -le 1 ] ||
    { echo "ports-unwritable: warned more than once"; cat err.txt; failed=1; }
expect usage-port-empty 2 "" "" -- --port= read
expect usage-port-twice 2 "" "" -- --port COM1 --port=COM2 read
printf 'korvald-settings 1\n' >mine.ksettings
expect sim-not-memory 1 "" "" -- --sim=mine.ksettings identify
grep -q "not a memory image" err.txt || { echo "sim-not-memory: no reason"; cat err.txt; failed=1; }
[ "$(cat mine.ksettings)" = "korvald-settings 1" ] || { echo "sim-not-memory: the file was changed"; failed=1; }
# A memory file left empty (a save cut short): named, with what to do, and left as it is.
: >emptied.mem
expect sim-emptied-memory 1 "" "$here/emptied.mem: not a memory image of the simulated controller (0 bytes where an image has 16640); it was left as it is. If it is a damaged memory file, remove it to start from the demo's controller." \
    -- --sim=emptied.mem identify
[ -s emptied.mem ] && { echo "sim-emptied-memory: the file was changed"; failed=1; }
ln -s fresh.mem link.mem
expect sim-link 1 "" "" -- --sim=link.mem identify
[ -L link.mem ] || { echo "sim-link: the link was replaced"; failed=1; }
expect sim-usage-writes-nothing 2 "" "" -- --sim=new.mem frobnicate
[ ! -e new.mem ] || { echo "a usage error wrote the memory file"; failed=1; }
# --help says what each command does, and shows three examples.
expect help 0 "commands:" "" -- --help
[ -s err.txt ] && { echo "help: messages on standard error"; failed=1; }
for command in ports identify "read [--memory 1|2]" link-test "save FILE" "load FILE [--dry-run]" \
    "update FILE" "log [--csv]"; do
    awk -v c="  $command  " 'index($0, c) == 1 && length($0) > length(c) + 20 { found = 1 }
        END { exit !found }' out.txt ||
        { echo "help: no line saying what '$command' does"; cat out.txt; failed=1; }
done
for command in "lock [rc-setup=on|off] [testprogram=on|off]" "tolerance [small|medium|high]"; do
    grep -A1 -xF "  $command" out.txt | grep -q "^  *show " ||
        { echo "help: no line saying what '$command' does"; cat out.txt; failed=1; }
done
[ "$(sed -n '/^examples:$/,/^$/p' out.txt | grep -c '^  korvald-cli ')" -eq 3 ] ||
    { echo "help: not three examples"; cat out.txt; failed=1; }
# A mistyped command is answered with the nearest one.
expect usage-suggest 2 "" 'korvald-cli: reed: unknown command; did you mean "read"?' -- --sim reed
expect usage-suggest-swapped 2 "" 'korvald-cli: idnetify: unknown command; did you mean "identify"?' \
    -- --sim idnetify
expect usage-suggest-help 2 "" 'korvald-cli: help: unknown command; did you mean "--help"?' -- help
expect version 0 "korvald-cli 1.0" "" -- --version
expect options-after-the-command 0 "full speed = 1.90" "" -- read --sim=fresh.mem
expect usage-named 2 "" "korvald-cli: --frobnicate: unknown option" -- --frobnicate read
expect usage-command-named 2 "" "korvald-cli: frobnicate: unknown command" -- --sim frobnicate
expect usage-port-named 2 "" "korvald-cli: --port given twice" -- --port COM1 read --port COM2
expect usage-none 2 "" "korvald-cli: no command given" --
expect usage-arguments-named 2 "" "korvald-cli: read --memory 3: wrong arguments" -- --sim read --memory 3
expect usage-unknown 2 "" "" -- --sim frobnicate
expect usage-memory 2 "" "" -- --sim read --memory 3
expect usage-port 2 "" "" -- --port COM9 read
expect port-missing 3 "" "COM-Init-Error!: /dev/korvald-no-such-port: missing" -- \
    --port /dev/korvald-no-such-port read
port_hint="Name the adapter's port with --port: COM1..COM8 or its device (/dev/ttyUSB0); \"korvald-cli ports\" lists them."
grep -qxF "$port_hint" err.txt || { echo "port-missing: no hint"; cat err.txt; failed=1; }
# /dev/tty without a controlling terminal (cron, CI) is there; it is no serial port.
if [ -c /dev/tty ]; then
    setsid -w "$cli" --port /dev/tty read >out.txt 2>err.txt </dev/null
    got=$?
    [ "$got" -eq 3 ] || { echo "port-tty: status $got, wanted 3"; cat err.txt; failed=1; }
    grep -qxF "COM-Init-Error!: /dev/tty: not a serial port (it stands for the program's controlling terminal, and this program has none)" err.txt ||
        { echo "port-tty: not said what /dev/tty is"; cat err.txt; failed=1; }
    grep -qxF "$port_hint" err.txt || { echo "port-tty: no hint"; cat err.txt; failed=1; }
fi

# Settings files: save, load onto the same controller (nothing to write), save again.
expect save 0 "" "" -- --sim=fresh.mem save first.ksettings
head -1 first.ksettings | grep -qxF "korvald-settings 1" || { echo "save: no header"; failed=1; }
grep -qxF "full speed = 1.90" first.ksettings || { echo "save: no label lines"; failed=1; }
grep -qxF "cell 08 = 0xD8" first.ksettings || { echo "save: no cell lines"; failed=1; }
expect load-same 0 "no differences" "" -- --sim=fresh.mem load first.ksettings
expect save-again 0 "" "" -- --sim=fresh.mem save second.ksettings
cmp -s first.ksettings second.ksettings || { echo "save-again: the files differ"; failed=1; }

# Another controller (memory file): differences shown; --dry-run and "no" write nothing.
expect tolerance-write 0 "signal tolerance = high" "" -- --sim=other.mem tolerance high
expect lock-write 0 "rc-setup = on" "" -- --sim=other.mem lock rc-setup=on testprogram=off
cp other.mem other.before
expect load-dry 0 "signal tolerance: high -> small" "" -- --sim=other.mem load first.ksettings --dry-run
grep -qxF "rc-setup locked: on -> off" out.txt || { echo "load-dry: no lock line"; cat out.txt; failed=1; }
cmp -s other.mem other.before || { echo "load --dry-run wrote"; failed=1; }
expect load-no 1 "signal tolerance: high -> small" "nothing written" -- --sim=other.mem load first.ksettings </dev/null
cmp -s other.mem other.before || { echo "load without --yes wrote"; failed=1; }
cp other.mem other.before
expect load-yes 0 "cell 26: 0x03 -> 0x01" "" -- --sim=other.mem --yes load first.ksettings
# The settings as they were, kept before the first write and named before it.
backup=$(sed -n 's/^backup: //p' out.txt)
case "$backup" in "$dir"/state/korvald-setup/backups/type4-4012-1F-*.ksettings) ;; *)
    echo "load-yes: no backup line: $backup"; cat out.txt; failed=1 ;; esac
grep -qxF "signal tolerance = high" "$backup" || { echo "load-yes: the backup is not the old settings"; failed=1; }
[ "$(stat -c %a "$dir/state/korvald-setup/backups")" = 700 ] || { echo "the backup folder is not private"; failed=1; }
# Loading the backup restores what the load changed.
cp other.mem other.loaded
expect load-backup 0 "signal tolerance: small -> high" "" -- --sim=other.loaded --yes load "$backup"
expect load-backup-dry 0 "signal tolerance: high -> small" "" -- --sim=other.loaded load first.ksettings --dry-run
[ "$(sed -n 's/^backup: //p' out.txt)" = "" ] || { echo "a dry run made a backup"; failed=1; }
# Without a backup (its folder's place taken by a file, which stops root too), nothing is written.
cp other.before other.refused
mkdir -p blocked/korvald-setup && : >blocked/korvald-setup/backups
XDG_STATE_HOME="$dir/blocked" expect load-no-backup 1 "" "" -- --sim=other.refused --yes load first.ksettings
grep -q "nothing was written to the controller" err.txt || { echo "load-no-backup: no reason"; cat err.txt; failed=1; }
cmp -s other.refused other.before || { echo "a load without a backup wrote"; failed=1; }
# Fifty backups whose names' times are later than the clock's (made before it was set back, or
# in a time zone further east): the one the load makes and names is kept all the same.
mkdir -p ahead/korvald-setup/backups
for n in $(seq 10 59); do : >"ahead/korvald-setup/backups/type4-4012-1F-20991231-2359$n.ksettings"; done
cp other.before other.ahead
XDG_STATE_HOME="$dir/ahead" expect load-clock-set-back 0 "" "" -- --sim=other.ahead --yes load first.ksettings
backup=$(sed -n 's/^backup: //p' out.txt)
[ -n "$backup" ] && [ -f "$backup" ] || { echo "load-clock-set-back: the backup named is gone: $backup"; failed=1; }
[ "$(ls ahead/korvald-setup/backups | wc -l)" = 50 ] || { echo "load-clock-set-back: not 50 backups kept"; failed=1; }
expect load-after 0 "no differences" "" -- --sim=other.mem load first.ksettings
expect tolerance-read 0 "signal tolerance = small" "" -- --sim=other.mem tolerance
expect tolerance-low 0 "signal tolerance = small" "" -- --sim=other.mem tolerance low
expect lock-read 0 "testprogram = off" "" -- --sim=other.mem lock
grep -qxF "rc-setup = off" out.txt || { echo "lock-read: rc-setup not restored"; failed=1; }

# Refusals name the line or the reason, and write nothing.
mkdir taken
sed 's/^cell 14 = 0x14$/cell 14 = 0x40/; s/^control speed (1 - 50) = 20$/control speed (1 - 50) = 64/' \
    first.ksettings >range.ksettings
head -n 20 first.ksettings >short.ksettings
printf '[Desktop Entry]\nName=x\n' >other.desktop
cp other.mem other.before
expect refuse-range 1 "" "Softanlauf 1 - 50!" -- --sim=other.mem --yes load range.ksettings
expect refuse-short 1 "" "short.ksettings: line 20: the file is cut short (no \"end\" line)" -- \
    --sim=other.mem --yes load short.ksettings
expect refuse-kind 1 "" "other.desktop: line 1: not a settings file (wanted \"korvald-settings 1\")" -- \
    --sim=other.mem --yes load other.desktop
expect refuse-missing 1 "" "" -- --sim=other.mem --yes load no-such.ksettings
cmp -s other.mem other.before || { echo "a refused load wrote"; failed=1; }
mkfifo pipe.ksettings
expect refuse-fifo 1 "" "pipe.ksettings: cannot be read: not a regular file" -- \
    --sim=other.mem --yes load pipe.ksettings
expect refuse-folder 1 "" "taken: cannot be read: not a regular file" -- \
    --sim=other.mem --yes load taken
cmp -s other.mem other.before || { echo "a refused load wrote"; failed=1; }
expect usage-load 2 "" "" -- --sim load
expect usage-lock 2 "" "" -- --sim lock rc-setup=maybe
expect usage-tolerance 2 "" "" -- --sim tolerance huge
# The flight log: the cells and the motor data of the Log File window's end-to-end read (10 poles,
# ratio 8.00 from blsetup.cfg), with the numbers that window shows.
cp fresh.mem log.mem
poke() { # poke CELL BYTE...: EEPROM cells of a memory file
    at=$1; shift
    for b in "$@"; do
        printf "$(printf '\\%03o' "$b")" | dd of=log.mem bs=1 seek="$at" conv=notrunc 2>/dev/null
        at=$((at + 1))
    done
}
poke 23 3 1 2
poke 34 4
poke 39 0x62 0x2D 0x15 0x7E 0xFF
poke 44 0x00 0x64 0xFF 0xFF 0x00 0x64 0x00 0x64
poke 57 151 200 1
expect log 0 "Flight A: Prop-Speed = 159000 RPM" "" -- --sim=log.mem log
for line in "Cut Off: blocked motor = 4" "Flight B: at = ------" "Flight C: at = 0.1 V" \
    "Max Values since Reset: Motor Speed = 159000 RPM" "All Flights: Temperature = ------"; do
    grep -qxF -- "$line" out.txt || { echo "log: no line '$line'"; cat out.txt; failed=1; }
done
{ printf 'COM2'; head -c 252 /dev/zero; printf '10\0\0008.00\0'; } >blsetup.cfg
cp blsetup.cfg blsetup.before
expect log-csv 0 "since reset,3975,31800,,60,3,1,2,4," "" -- --sim=log.mem log --csv
for line in "Flight A,3975,,12.0,70,,,,," "Flight B,,,,100,,,,," "Flight C,3975,,0.1,130,,,,," \
    "all flights,,,,,,,,,"; do
    grep -qxF -- "$line" out.txt || { echo "log-csv: no line '$line'"; cat out.txt; failed=1; }
done
head -1 out.txt | grep -q ",max. temperature off scale (below/above)$" ||
    { echo "log-csv: no off-scale column"; head -1 out.txt; failed=1; }
cmp -s blsetup.cfg blsetup.before || { echo "log changed blsetup.cfg"; failed=1; }
rm blsetup.cfg blsetup.before
expect usage-log 2 "" "" -- --sim log --cvs
# Output lost on a full disk (/dev/full) or a closed descriptor is a failure with the reason,
# never a success with an empty file.
full="korvald-cli: standard output cannot be written: No space left on device; what was printed is lost"
while IFS='|' read -r what args; do
    # shellcheck disable=SC2086 # the arguments
    "$cli" $args >/dev/full 2>err.txt
    got=$?
    [ "$got" -eq 1 ] || { echo "full-$what: status $got, wanted 1"; cat err.txt; failed=1; }
    grep -qxF "$full" err.txt || { echo "full-$what: no reason"; cat err.txt; failed=1; }
done <<CASES
log-csv|--sim=log.mem log --csv
log|--sim=log.mem log
read|--sim=log.mem read
identify|--sim=log.mem identify
ports|--sim ports
link-test|--sim=log.mem link-test
help|--help
version|--version
CASES
"$cli" --sim=log.mem read >&- 2>err.txt
got=$?
[ "$got" -eq 1 ] || { echo "closed-stdout: status $got, wanted 1"; cat err.txt; failed=1; }
grep -q "^korvald-cli: standard output cannot be written: " err.txt ||
    { echo "closed-stdout: no reason"; cat err.txt; failed=1; }
# A failure keeps its own status when its output is lost too.
"$cli" --sim=fresh.mem read --memory 2 >/dev/full 2>err.txt
got=$?
[ "$got" -eq 1 ] || { echo "full-failed: status $got"; failed=1; }
grep -qxF "Modellspeicher2 leer!" err.txt || { echo "full-failed: no message"; cat err.txt; failed=1; }

# lock and tolerance refuse where their windows refuse, with the window's text and status 1, and
# write nothing; the lock functions need no setup marker (a locked controller stays reachable).
not_set_up="Available after setup with RC!"
too_new="Please download the latest version of this software!"
while IFS='|' read -r what cells lock_status lock_err tolerance_status tolerance_err; do
    cp fresh.mem log.mem
    # shellcheck disable=SC2086 # cell and bytes
    poke $cells
    cp log.mem refusal.before
    expect "lock-$what" "$lock_status" "" "$lock_err" -- --sim=log.mem lock rc-setup=on
    expect "tolerance-$what" "$tolerance_status" "" "$tolerance_err" -- --sim=log.mem tolerance high
    if [ "$lock_status" -ne 0 ]; then
        grep -q "^rc-setup = " out.txt && { echo "lock-$what: printed a lock byte"; failed=1; }
    fi
    [ -s out.txt ] && { echo "tolerance-$what: printed"; cat out.txt; failed=1; }
    [ "$lock_status" -ne 0 ] && ! cmp -s log.mem refusal.before && { echo "lock-$what: wrote"; failed=1; }
done <<CASES
never set up|32 0xFF 0xFF|1|$not_set_up|1|$not_set_up
no marker|12 0|0||1|$not_set_up
format level|35 23|1|$too_new|1|$too_new
CASES

# The windows' blsetup.cfg is read for the port, never rewritten: a parallel port stays stored.
printf '0378' >blsetup.cfg
expect port-from-cfg 0 "set up = yes" "" -- --sim=fresh.mem identify
[ "$(cat blsetup.cfg)" = "0378" ] || { echo "blsetup.cfg was rewritten: $(cat blsetup.cfg)"; failed=1; }
rm blsetup.cfg
# Firmware update: the File menu's procedure, its questions answered by --yes or refused, its
# refusals as messages; the flash is kept after the 256 EEPROM cells of the memory file.
flash() { od -An -tx1 -j256 -N"$1" "$2" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
cp "$upd/two_pages.upd" V4012-4013.upd
cp "$upd/pages_0_1_0.upd" V4012-4014.upd
cp fresh.mem update.mem
expect update-no 1 "" "update not started" -- --sim=update.mem update V4012-4013.upd </dev/null
cmp -s fresh.mem update.mem || { echo "update without --yes programmed"; failed=1; }
expect update-page-returns 1 "" "file error 8 !" -- --sim=update.mem --yes update V4012-4014.upd
expect update-missing 1 "" "open error!" -- --sim=update.mem --yes update V4012-4015.upd
# Below the window's text, the reason and what to choose; a FIFO is refused without blocking.
mkfifo V4012-4016.upd
mkdir V4012-4017.upd
for named in V4012-4016.upd:"not a regular file" V4012-4017.upd:"a folder, not a file"; do
    expect "update-${named%%:*}" 1 "" "open error!" -- --sim=update.mem --yes update "${named%%:*}" </dev/null
    grep -q "^${named%%:*}: ${named#*:}" err.txt || { echo "update ${named%%:*}: no reason"; cat err.txt; failed=1; }
    grep -qxF 'Choose the update file itself: a regular file you may read, its name ending in ".upd".' err.txt ||
        { echo "update ${named%%:*}: nothing to do said"; cat err.txt; failed=1; }
done
cp V4012-4013.upd firmware.bin
expect update-name 1 "" "Not an update file:" -- --sim=update.mem --yes update firmware.bin
grep -qxF 'firmware.bin: the name has no ".upd".' err.txt || { echo "update-name: no reason"; cat err.txt; failed=1; }
mkdir -p V4012-4013.upd-files
cp V4012-4013.upd V4012-4013.upd-files/V9999-9999.upd
expect update-name-folder 1 "" "Not an update file:" -- --sim=update.mem --yes update V4012-4013.upd-files/V9999-9999.upd
cp V4012-4013.upd V4000-4001.upd
expect update-incompatible 1 "" "File not compatible!" -- --sim=update.mem --yes update V4000-4001.upd
grep -q "^The update file's name must name the controller's firmware.*this controller has 4012" err.txt ||
    { echo "update-incompatible: no rule explained"; cat err.txt; failed=1; }
cmp -s fresh.mem update.mem || { echo "a refused update programmed"; failed=1; }
expect update-locked 0 "rc-setup = on" "" -- --sim=update.mem lock rc-setup=on
expect update 0 "OK: 2 pages programmed" "" -- --sim=update.mem --yes update V4012-4013.upd
grep -q "^backup: $dir/state/korvald-setup/backups/type4-4012-1F-.*\.ksettings$" out.txt ||
    { echo "update: no backup line"; cat out.txt; failed=1; }
[ "$(flash 4 update.mem)" = "0b 30 55 7a" ] || { echo "update: flash is $(flash 4 update.mem)"; failed=1; }
# Before its question (here answered by --yes), what will happen.
for line in "Controller firmware: V 40.12" "Update file: V4012-4013.upd, for V 40.12 and V 40.13" \
    "Pages: 2" "Estimated time: 2 s on this port (native)" \
    "Do not unplug the adapter or close the program until it says OK"; do
    grep -qxF -- "$line" err.txt || { echo "update: no line '$line'"; cat err.txt; failed=1; }
done
# The new firmware starts without the RC setup lock.
expect update-lock 0 "rc-setup = off" "" -- --sim=update.mem lock
# On a terminal, a progress line: pages done of all, and the time left.
if command -v script >/dev/null 2>&1; then
    script -qec "'$cli' --sim=update.mem --yes update V4012-4013.upd" /dev/null >tty.txt 2>&1
    tr '\r' '\n' <tty.txt | grep -q "^page 2 of 2, 0 s left" ||
        { echo "update on a terminal: no progress line"; cat -v tty.txt; failed=1; }
    tr '\r' '\n' <tty.txt | grep -q "^page 0 of 2 *$" ||
        { echo "update on a terminal: no first progress line"; cat -v tty.txt; failed=1; }
    # On a slow adapter the time left is said in minutes and seconds, as a person says it.
    cp fresh.mem slow.mem
    script -qec "'$cli' --sim=slow.mem --sim-adapter=ch341:30:30 --yes update V4012-4013.upd" \
        /dev/null >tty.txt 2>&1
    tr '\r' '\n' <tty.txt | grep -q "^page 1 of 2, [1-9][0-9]* min [0-9]\{1,2\} s left *$" ||
        { echo "update on a slow terminal: no time left in minutes"; cat -v tty.txt; failed=1; }
fi
expect update-port 3 "" "COM-Init-Error!: /dev/korvald-no-such-port: missing" -- \
    --port /dev/korvald-no-such-port --yes update V4012-4013.upd
expect usage-update 2 "" "" -- --sim update
# The demo ships an update file its controller (a fresh memory file) accepts and programs.
if [ -n "$demo_upd" ]; then
    if [ ! -f "$demo_upd" ]; then
        echo "the demo's update file $demo_upd is not built"; failed=1
    else
        image="$upd/../../../data/demo-firmware.bin"
        size=$(wc -c <"$image")
        pages=$(( (size + 63) / 64 ))
        expect demo-update 0 "OK: $pages pages programmed" "" -- --sim=demo.mem --yes update "$demo_upd"
        [ "$(flash "$size" demo.mem)" = "$(od -An -tx1 -N"$size" "$image" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')" ] ||
            { echo "demo-update: the flash is not the demo's image"; failed=1; }
    fi
fi
exit $failed
