#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the tree: every program, data file, icon
# and manual page in its place, the menu entry and the AppStream file valid, and the help page
# found from a start directory that has none, also after the whole tree has been moved.
#   check_install.sh BUILD_DIR                install there into a temporary prefix and check it
#   check_install.sh --installed PREFIX       check a tree installed already (a package's /usr);
#                                             it is not moved
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$1" = --installed ]; then
    prefix=$2
    installed=yes
else
    prefix=$work/prefix
    installed=no
    cmake --install "$1" --prefix "$prefix" >/dev/null
fi

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

app=de.korvald.pcsetup
for f in bin/korvald-setup bin/korvald-setup-demo bin/korvald-script bin/korvald-upd bin/korvald-cli; do
    [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ] || fail "no program $f"
    # Every library it needs is there (for a package: through its dependencies).
    ! ldd "$prefix/$f" 2>/dev/null | grep -q 'not found' ||
        fail "$f: $(ldd "$prefix/$f" | grep 'not found')"
done
for f in share/korvald-setup/pc-setup.htm share/korvald-setup/korvald-setup.svg \
    share/korvald-setup/V4012-4013.upd \
    share/applications/$app.desktop share/metainfo/$app.metainfo.xml \
    share/icons/hicolor/scalable/apps/korvald-setup.svg \
    share/doc/korvald-setup/copyright share/doc/korvald-setup/changelog.Debian.gz \
    lib/udev/rules.d/60-korvald-ftdi.rules; do
    [ -f "$prefix/$f" ] || fail "missing $f"
done
[ ! -e "$prefix/share/korvald" ] || fail "share/korvald is still installed"
grep -q 'ATTR{idVendor}=="0403".*TAG+="uaccess"' "$prefix/lib/udev/rules.d/60-korvald-ftdi.rules" ||
    fail "the udev rule does not give FTDI chips to the seat's user"

# Each PNG is as large as the folder it sits in says.
for size in 16 22 24 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/korvald-setup.png
    if [ ! -f "$png" ]; then
        fail "missing icon ${size}x${size}"
        continue
    fi
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is no PNG"
    [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "icon ${size}x${size} is ${w}x${h}"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/korvald-setup.svg" || fail "the SVG icon holds no <svg>"

# The menu entry and the AppStream file are valid and point at what is installed.
desktop=$prefix/share/applications/$app.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$app.metainfo.xml" >/dev/null ||
    fail "appstreamcli validate: $(appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$app.metainfo.xml")"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name is not installed"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon is not installed"
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" \
    "$prefix/share/metainfo/$app.metainfo.xml" || fail "the AppStream file does not launch $app.desktop"

# Manual pages: compressed, and without complaints from man.
for page in korvald-setup korvald-setup-demo korvald-cli korvald-upd korvald-script; do
    gz=$prefix/share/man/man1/$page.1.gz
    if ! gzip -t "$gz" 2>/dev/null; then
        fail "no manual page $page(1)"
        continue
    fi
    if command -v man >/dev/null; then
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$gz" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man $page: $warnings"
    fi
done

# "Help File" from a start directory without the page: the installed page is opened; a page in
# the start directory still comes first.
help_check() { # PREFIX PAGE_IN_START EXPECTED
    local dir
    dir=$(mktemp -d "$work/start.XXXXXX")
    {
        if [ "$2" = yes ]; then
            echo 'file pc-setup.htm "<html></html>"'
        fi
        echo 'start'
        echo 'menu "Help File"'
        echo 'expect no-box'
        echo "expect shell-open \"$3\""
        echo 'close'
    } >"$work/help.script"
    "$1/bin/korvald-script" --dir "$dir" "$work/help.script" >"$work/help.out" 2>&1 ||
        fail "help ($1, page in start directory: $2): $(cat "$work/help.out")"
}
help_check "$prefix" no "$prefix/bin/../share/korvald-setup/pc-setup.htm"
help_check "$prefix" yes "pc-setup.htm"
if [ "$installed" = no ]; then
    mv "$prefix" "$work/moved"
    help_check "$work/moved" no "$work/moved/bin/../share/korvald-setup/pc-setup.htm"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "install tree OK"
