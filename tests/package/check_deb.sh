#!/usr/bin/env bash
# Checks the launcher's Debian package as a distribution would take it: lintian finds neither errors nor
# warnings, the AppStream data and the desktop entry validate, and, unpacked into a temporary root, the
# programs tell the package's version, man finds the manual pages (in English, and with -L cs in Czech), and
# the window's WM_CLASS is the one the desktop entry names. Usage: tests/package/check_deb.sh PACKAGE.deb
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/packages.sh
. scripts/local_server.sh

deb=$(realpath "$1")
ensure_packages "${PACKAGE_CHECK_PACKAGES[@]}"

root=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

echo "lintian:"
# Info tags are shown for the reader too; errors and warnings fail. Its own word that it runs as root, as
# CI does, is left out.
status=0
lintian --display-info --fail-on error,warning "$deb" >"$root/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$root/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian found errors or warnings"

dpkg-deb --extract "$deb" "$root"
version=$(dpkg-deb --field "$deb" Version)
upstream=${version%-*}
metainfo=$root/usr/share/metainfo/cz.orvandel.QelLauncher.metainfo.xml
desktop=$root/usr/share/applications/qel-launcher.desktop

echo "AppStream and the desktop entry:"
appstreamcli validate --no-net --strict "$metainfo"
desktop-file-validate "$desktop" || fail "desktop-file-validate"

echo "Versions: the package is $version"
changelog_version=$(zcat "$root/usr/share/doc/qel-launcher/changelog.Debian.gz" | dpkg-parsechangelog -l- -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's last entry is $changelog_version"
release=$(grep -o -m 1 '<release version="[^"]*"' "$metainfo" | cut -d '"' -f 2)
[ "$release" = "$upstream" ] || fail "the AppStream data's last release is $release"
for tool in qel_sync qel_manifest qel_publish qel_check; do
    out=$("$root/usr/bin/$tool" --version)
    [[ "$out" == "$tool $upstream "* ]] || fail "$tool --version says: $out"
    echo "  $out"
done

echo "Manual pages:"
man_root=$root/usr/share/man
mandb --quiet "$man_root"
index=$(MANPATH=$man_root MANWIDTH=200 man -k '^qel_')
echo "$index" | sed 's/^/  /'
# The Czech pages beside the English ones, for man -L cs; a Czech page says "NÁVRATOVÝ KÓD" for its exit
# statuses. Both read in a UTF-8 locale, as a player's man reads them.
czech_index=$(LC_ALL=C.UTF-8 MANPATH=$man_root MANWIDTH=200 man -L cs -k '^qel_')
echo "$czech_index" | sed 's/^/  cs: /'
for program in qel_launcher qel_sync qel_manifest qel_publish qel_check; do
    grep -q "^$program (1) *- " <<<"$index" || fail "man -k does not list $program"
    [ "$(MANPATH=$man_root man -w "$program")" = "$man_root/man1/$program.1.gz" ] || fail "man -w $program"
    page=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -l "$man_root/man1/$program.1.gz" 2>&1)
    grep -q "^EXIT STATUS" <<<"$page" || fail "the page of $program has no exit status"
    grep -q "qel-launcher $upstream" <<<"$page" || fail "the page of $program is not of version $upstream"

    czech=$(grep "^$program (1) *- " <<<"$czech_index") || fail "man -L cs -k does not list $program"
    [ "$czech" != "$(grep "^$program (1) *- " <<<"$index")" ] || fail "man -L cs -k gives the English page of $program"
    [ "$(LC_ALL=C.UTF-8 MANPATH=$man_root man -L cs -w "$program")" = "$man_root/cs/man1/$program.1.gz" ] ||
        fail "man -L cs -w $program"
    page=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -l "$man_root/cs/man1/$program.1.gz" 2>&1)
    grep -q "^NÁVRATOVÝ KÓD" <<<"$page" || fail "the Czech page of $program has no exit status"
    grep -q "qel-launcher $upstream" <<<"$page" || fail "the Czech page of $program is not of version $upstream"
done

echo "The window under Xvfb:"
start_xvfb 1024x600
pids+=("$XVFB_PID")
HOME=$root/home "$root/usr/bin/qel_launcher" >"$root/launcher.log" 2>&1 &
pids+=($!)
title="QeL Orvandel CZ/SK 2.4.1c Launcher / Updater"
# The window sets its class and its icon one after the other: wait for both.
wm_class=
icon=
for _ in $(seq 100); do
    wm_class=$(xprop -name "$title" WM_CLASS 2>/dev/null) || wm_class=
    icon=$(xprop -name "$title" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)') || icon=
    [ -n "$wm_class" ] && [ -n "$icon" ] && break
    sleep 0.1
done
[ -n "$wm_class" ] || fail "no window: $(cat "$root/launcher.log")"
echo "  $wm_class"
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[[ "$wm_class" == *", \"$startup_class\"" ]] || fail "the desktop entry names the class $startup_class"
grep -q "Icon (16 x 16)" <<<"$icon" || fail "the window has no icon of 16 x 16"
echo "  _NET_WM_ICON holds the icon in $(wc -l <<<"$icon") sizes"
echo "The package passed its checks."
