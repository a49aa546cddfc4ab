#!/usr/bin/env bash
# same_transcript.sh NATIVE WEB SCRIPT: runs a script through the native korvald-script and
# through the WebAssembly one for node, each in the same fresh start directory, and passes only
# when both pass and print the same transcript and messages.
set -uo pipefail
native=$1 web=$2 script=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
run() { # run OUT PROGRAM...
    local out=$1; shift
    rm -rf "$dir/start" "$dir/state"
    XDG_STATE_HOME="$dir/state" "$@" --dir "$dir/start" "$script" >"$out.stdout" 2>"$out.stderr"
    echo $? >"$out.status"
}
run "$dir/native" "$native"
run "$dir/web" node "$web"
status=0
for part in status stdout stderr; do
    if ! diff -u --label "native $part" --label "web $part" "$dir/native.$part" "$dir/web.$part"; then
        status=1
    fi
done
if [ "$(cat "$dir/web.status")" != 0 ]; then
    echo "the script failed on the web build:" >&2
    cat "$dir/web.stderr" >&2
    status=1
fi
exit $status
