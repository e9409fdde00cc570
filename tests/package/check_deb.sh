#!/usr/bin/env bash
# Checks the launcher's two Debian packages as a distribution would take them: the players' (qel-launcher:
# the window and qel_sync) and the operator's (qel-operator-tools: qel_manifest, qel_publish, qel_check).
# For each, lintian finds neither errors nor warnings and, unpacked into a temporary root, it holds exactly
# its own programs, which tell the package's version, and their manual pages, which man finds (in English,
# and with -L cs in Czech). The players' package has the desktop entry and the AppStream data, which
# validate, and a window whose WM_CLASS is the one the desktop entry names; the operator's takes the tools'
# files over from a launcher's package from before the split, and no file lies in both.
# Usage: tests/package/check_deb.sh LAUNCHER.deb OPERATOR.deb (in any order; scripts/package builds both)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/packages.sh
. scripts/local_server.sh

ensure_packages "${PACKAGE_CHECK_PACKAGES[@]}"

launcher=qel-launcher
operator=qel-operator-tools
declare -A programs=([$launcher]="qel_launcher qel_sync" [$operator]="qel_manifest qel_publish qel_check")
declare -A debs=()

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

for deb in "$@"; do
    name=$(dpkg-deb --field "$deb" Package)
    [ -n "${programs[$name]+set}" ] || fail "$deb is the package $name, neither $launcher nor $operator"
    [ -z "${debs[$name]+set}" ] || fail "two packages $name: ${debs[$name]} and $deb"
    debs[$name]=$(realpath "$deb")
done
for name in $launcher $operator; do
    [ -n "${debs[$name]+set}" ] || fail "no package $name among: $*"
done
version=$(dpkg-deb --field "${debs[$launcher]}" Version)
upstream=${version%-*}

# check_manual_pages ROOT PROGRAM...: man finds each program's page in ROOT, in English and in Czech, and
# ROOT holds no other page.
check_manual_pages() {
    local root=$1 program page czech index czech_index
    shift
    local man_root=$root/usr/share/man
    mandb --quiet "$man_root"
    index=$(MANPATH=$man_root MANWIDTH=200 man -k '^qel_')
    echo "$index" | sed 's/^/  /'
    # The Czech pages beside the English ones, for man -L cs; a Czech page says "NÁVRATOVÝ KÓD" for its exit
    # statuses. Both read in a UTF-8 locale, as a player's man reads them.
    czech_index=$(LC_ALL=C.UTF-8 MANPATH=$man_root MANWIDTH=200 man -L cs -k '^qel_')
    echo "$czech_index" | sed 's/^/  cs: /'
    for program in "$@"; do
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
    local pages expected
    pages=$(cd "$man_root" && find . -name '*.1.gz' -printf '%P\n' | sort)
    expected=$(for program in "$@"; do echo "man1/$program.1.gz"; echo "cs/man1/$program.1.gz"; done | sort)
    [ "$pages" = "$expected" ] || fail "the manual pages are not those of $*: $(echo $pages)"
}

for name in $launcher $operator; do
    deb=${debs[$name]}
    root=$work/$name
    echo "== $name ($(basename "$deb"))"
    echo "lintian:"
    # Info tags are shown for the reader too; errors and warnings fail. Its own word that it runs as root, as
    # CI does, is left out.
    status=0
    lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || status=$?
    grep -v '^running with root privileges' "$work/lintian.log" || true
    [ "$status" -eq 0 ] || fail "lintian found errors or warnings in $name"

    [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "$name is not of version $version"
    dpkg-deb --extract "$deb" "$root"
    echo "Versions: the package is $version"
    changelog_version=$(zcat "$root/usr/share/doc/$name/changelog.Debian.gz" | dpkg-parsechangelog -l- -S Version)
    [ "$changelog_version" = "$version" ] || fail "the changelog's last entry is $changelog_version"
    [ -f "$root/usr/share/doc/$name/copyright" ] || fail "$name has no copyright file"
    read -r -a own <<<"${programs[$name]}"
    [ "$(ls "$root/usr/bin" | sort)" = "$(printf '%s\n' "${own[@]}" | sort)" ] ||
        fail "$name holds the programs $(echo $(ls "$root/usr/bin")), not ${own[*]}"
    for tool in "${own[@]}"; do
        [ "$tool" = qel_launcher ] && continue # the window's version is in its box (F1)
        out=$("$root/usr/bin/$tool" --version)
        [[ "$out" == "$tool $upstream "* ]] || fail "$tool --version says: $out"
        echo "  $out"
    done
    echo "Manual pages:"
    check_manual_pages "$root" "${own[@]}"
done

echo "== Both"
# Files in both would stop dpkg from installing the second package beside the first.
both=$(comm -12 <(dpkg-deb --fsys-tarfile "${debs[$launcher]}" | tar -t | grep -v '/$' | sort) \
    <(dpkg-deb --fsys-tarfile "${debs[$operator]}" | tar -t | grep -v '/$' | sort))
[ -z "$both" ] || fail "files in both packages: $both"
echo "  no file in both"
# Before the split the launcher's package held the tools: the operator's takes them over on an upgrade.
for field in Breaks Replaces; do
    value=$(dpkg-deb --field "${debs[$operator]}" $field)
    [ "$value" = "$launcher (<< 2.6.0-1)" ] || fail "$operator's $field is '$value'"
    echo "  $operator $field: $value"
done
[ "$(dpkg-deb --field "${debs[$operator]}" Source)" = "$launcher" ] || fail "$operator does not name its source"
! dpkg-deb --field "${debs[$launcher]}" Depends Recommends Suggests | grep -q "$operator" ||
    fail "$launcher asks for $operator"

echo "== $launcher: AppStream and the desktop entry"
root=$work/$launcher
metainfo=$root/usr/share/metainfo/cz.orvandel.QelLauncher.metainfo.xml
desktop=$root/usr/share/applications/qel-launcher.desktop
appstreamcli validate --no-net --strict "$metainfo"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
release=$(grep -o -m 1 '<release version="[^"]*"' "$metainfo" | cut -d '"' -f 2)
[ "$release" = "$upstream" ] || fail "the AppStream data's last release is $release"
provided=$(sed -n 's|^ *<binary>\(.*\)</binary>$|\1|p' "$metainfo" | sort)
[ "$provided" = "$(ls "$root/usr/bin" | sort)" ] ||
    fail "the AppStream data provides $(echo $provided), the package $(echo $(ls "$root/usr/bin"))"
[ ! -e "$work/$operator/usr/share/applications" ] && [ ! -e "$work/$operator/usr/share/metainfo" ] ||
    fail "$operator has a desktop entry or AppStream data"

echo "The window under Xvfb:"
start_xvfb 1024x600
pids+=("$XVFB_PID")
HOME=$root/home "$root/usr/bin/qel_launcher" >"$work/launcher.log" 2>&1 &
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
[ -n "$wm_class" ] || fail "no window: $(cat "$work/launcher.log")"
echo "  $wm_class"
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[[ "$wm_class" == *", \"$startup_class\"" ]] || fail "the desktop entry names the class $startup_class"
grep -q "Icon (16 x 16)" <<<"$icon" || fail "the window has no icon of 16 x 16"
echo "  _NET_WM_ICON holds the icon in $(wc -l <<<"$icon") sizes"
echo "The packages passed their checks."
