#!/usr/bin/env bash
# check_script_output.sh RUNNER...: a korvald-script whose transcript cannot be written fails
# with the reason, even when every expectation of the script held.
set -uo pipefail
script="$(dirname "$0")/../e2e/main_read_default.script"
err=$(mktemp)
trap 'rm -f "$err"' EXIT
"$@" "$script" >/dev/full 2>"$err"
status=$?
if [ "$status" != 1 ]; then
    echo "into /dev/full: exit status $status, expected 1" >&2
    exit 1
fi
if ! grep -q "korvald-script: standard output cannot be written: .*; the transcript is lost" "$err"; then
    echo "into /dev/full: no reason on standard error:" >&2
    cat "$err" >&2
    exit 1
fi
# The same script into a writable place passes.
if ! "$@" "$script" >/dev/null; then
    echo "into /dev/null: failed" >&2
    exit 1
fi
