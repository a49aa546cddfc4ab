#!/usr/bin/env bash
# Builds the Debian package from a build of its own (build/package, with Debian's hardening
# flags), shows what it depends on and what it holds, and checks it with lintian.
#   tools/package.sh          build, show, lint
#   tools/package.sh --apt    also install it with apt, check the installed programs and files,
#                             and remove it again (as root; this changes the system)
set -euo pipefail
cd "$(dirname "$0")/.."
apt_check=no
for arg in "$@"; do
    case $arg in
    --apt) apt_check=yes ;;
    *)
        echo "usage: tools/package.sh [--apt]" >&2
        exit 2
        ;;
    esac
done
dir=build/package
jobs=$(nproc 2>/dev/null || echo 2)

# Flags as a Debian package build sets them, with every hardening option; build type None adds
# none of its own.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=None -DKORVALD_TESTS=OFF -DKORVALD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
debs=("$dir"/*.deb)
deb=${debs[0]}

echo "== $deb"
dpkg-deb --field "$deb" Package Version Architecture Installed-Size Depends Recommends
[ "$(dpkg-deb --field "$deb" Recommends)" = xdg-utils ] || { echo "the package must recommend xdg-utils" >&2; exit 1; }
echo "== contents"
dpkg-deb --contents "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }'
echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "lintian: no errors"

if [ "$apt_check" = yes ]; then
    echo "== apt install"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
    status=0
    # The installed tree passes the checks of an installation from the build.
    tests/install/check_install.sh --installed /usr || status=1
    echo "== apt remove"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq korvald-setup >/dev/null
    left=$(ls -d /usr/bin/korvald-* /usr/share/korvald-setup /usr/share/doc/korvald-setup \
        /usr/share/applications/de.korvald.pcsetup.desktop 2>/dev/null || true)
    [ -z "$left" ] || { echo "left behind after removal: $left" >&2; status=1; }
    dpkg-query -W korvald-setup >/dev/null 2>&1 && { echo "still registered" >&2; status=1; }
    [ "$status" -eq 0 ] || exit 1
    echo "apt: installed, checked and removed cleanly"
fi
