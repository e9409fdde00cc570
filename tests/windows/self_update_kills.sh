#!/usr/bin/env bash
# The launcher's own update under wine, against nginx over HTTPS, killed at random moments: after every
# kill, a start (the choice qel_start makes, by update_probe.exe which) runs the installed release 1 or the
# new release 2, and that one whole, never a mix. Fewer kills than the Linux test makes, since every start of
# a program under wine costs a good part of a second. Usage: tests/windows/self_update_kills.sh BUILD_DIR
# (the "windows" preset's); QEL_WINE_UPDATE_KILLS kills (default 20).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/local_server.sh
. scripts/signing.sh
build=$(cd "$1" && pwd)
kills=${QEL_WINE_UPDATE_KILLS:-20}
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build/windows-wine}
work=$(mktemp -d)
trap 'stop_nginx; rm -rf "$work"' EXIT
win() { winepath -w "$1"; }
probe=$build/tests/self_update/update_probe.exe

make_certificates "$work/tls"
make_signing_key "$work/minisign"
release_dir=$work/www/launcher/windows-x86_64

# release SEQUENCE FOLDER: the files of release SEQUENCE in FOLDER (a program that changes with every
# release, a library that does not), and its manifest on standard output.
release() {
    local sequence=$1 folder=$2
    mkdir -p "$folder/platforms"
    head -c 2000000 /dev/zero | tr '\0' 'q' >"$folder/Qt6Core.dll"
    head -c 300000 /dev/zero | tr '\0' 'p' >"$folder/platforms/qwindows.dll"
    { head -c 400000 /dev/zero | tr '\0' 'x'; echo "release $sequence"; } >"$folder/qel_launcher.exe"
    python3 - "$folder" "$sequence" "https://localhost:$NGINX_PORT/launcher/windows-x86_64/files/$sequence/" <<'PY'
import hashlib, json, os, sys
folder, sequence, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
files = []
for root, _, names in os.walk(folder):
    for name in sorted(names):
        path = os.path.join(root, name)
        rel = os.path.relpath(path, folder).replace(os.sep, "/")
        if rel == "release.json":
            continue
        data = open(path, "rb").read()
        files.append({"path": rel, "size": len(data), "sha1": hashlib.sha1(data).hexdigest()})
print(json.dumps({"base_url": base, "launcher": {"platform": "windows-x86_64", "version": "2.7.%d" % sequence},
                  "sequence": sequence, "files": sorted(files, key=lambda f: f["path"])}, indent=1))
PY
}

# The files come at 8 MiB/s, so that the kills land while they arrive as well as around them.
start_nginx "$work/tls" "$work/www" "" "" "" "limit_rate 8m;"
installed=$work/installed
versions=$work/versions
release 1 "$installed" >"$work/release1.json"
cp "$work/release1.json" "$installed/release.json"
mkdir -p "$release_dir"
release 2 "$release_dir/files/2" >"$release_dir/manifest.json"
sign_manifest "$work/minisign" "$release_dir/manifest.json"
look=(wine "$probe" "https://localhost:$NGINX_PORT/launcher/windows-x86_64/manifest.json"
      "$(win "$work/tls/ca.pem")" "$(public_key "$work/minisign")" "$(win "$installed")" "$(win "$versions")")
which() { wine "$probe" which "$(win "$installed")" "$(win "$versions")" | tr -d '\r'; }

echo "The launcher's own update under wine, killed $kills times, nginx on https://localhost:$NGINX_PORT"
start=$(date +%s%N)
"${look[@]}" >/dev/null
look_ms=$((($(date +%s%N) - start) / 1000000))
[ "$(which)" = 2 ] || { echo "  FAILED: a whole look leaves no release 2 for a start" >&2; exit 1; }
failures=0
declare -A outcomes=([1]=0 [2]=0)
for kill in $(seq "$kills"); do
    rm -rf "$versions"
    "${look[@]}" >/dev/null 2>&1 &
    sleep "0.$(printf '%03d' $((RANDOM % (look_ms < 999 ? look_ms + 1 : 1000))))"
    kill -KILL $! 2>/dev/null || true
    wait $! 2>/dev/null || true
    wineserver -w >/dev/null 2>&1
    chosen=$(which)
    [ -n "${outcomes[$chosen]+set}" ] && outcomes[$chosen]=$((outcomes[$chosen] + 1))
    case $chosen in
        1) ;;
        2) diff -r -x release.json "$release_dir/files/2" "$versions/2" >/dev/null ||
               { echo "  FAILED: after kill $kill a start runs a release 2 that is not whole"; failures=$((failures + 1)); } ;;
        *) echo "  FAILED: after kill $kill a start runs '$chosen'"; failures=$((failures + 1)) ;;
    esac
done
"${look[@]}" >/dev/null
[ "$(which)" = 2 ] || { echo "  FAILED: the look after the kills brought no release 2"; failures=$((failures + 1)); }
if [ "$failures" -gt 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "  ok: $kills kills of a look of $look_ms ms, after each a start ran release 1 (${outcomes[1]} times) or" \
    "the whole release 2 (${outcomes[2]} times)"
