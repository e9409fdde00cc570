#!/usr/bin/env bash
# qel_sync.exe and qel_manifest.exe under wine against a real nginx over HTTPS, as a Windows player's sync
# meets the distribution server. Usage: tests/windows/qel_sync_e2e.sh BUILD_DIR (the "windows" preset's).
# The server is addressed as "localhost": with a CA file, libcurl's Schannel backend matches a certificate
# by its DNS names only, never by an IP address. The manifest is signed by minisign, and qel_sync.exe takes
# it only with that signature.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/local_server.sh
. scripts/signing.sh
build=$(cd "$1" && pwd)
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build/windows-wine}
work=$(mktemp -d)
trap 'stop_nginx; rm -rf "$work"' EXIT
failures=0
check() { # check NAME CONDITION...
    local name=$1
    shift
    if "$@"; then echo "  ok: $name"; else echo "  FAILED: $name"; failures=$((failures + 1)); fi
}
win() { winepath -w "$1"; }

make_certificates "$work/tls"
make_certificates "$work/other-ca" # a CA the client does not trust
make_signing_key "$work/minisign"
tree=$work/www/files
mkdir -p "$tree/Příliš žluťoučký kůň" "$tree/hudba a zvuky" "$work/www/qel"
head -c 3000000 /dev/urandom >"$tree/Příliš žluťoučký kůň/úpěl ďábelské ódy.dat"
printf 'Šumava – les\r\n' >"$tree/hudba a zvuky/Šumava – les.txt"
: >"$tree/prázdný"
head -c 70000 /dev/urandom >"$tree/Qel.exe"
# A file of 226 characters' path, which lies past Windows' old limit of 260 characters in the game folder
# (the server's tree stays below it: MinGW's listing of a folder is limited to it, and the operator's tree
# is not what this checks).
deep_path="Mapy"
while [ ${#deep_path} -lt 180 ]; do deep_path="$deep_path/úroveň s dlouhým jménem složky"; done
deep_path="$deep_path/hluboký soubor"
while [ ${#deep_path} -lt 222 ]; do deep_path="${deep_path}x"; done
deep_path="$deep_path.dat"
mkdir -p "$(dirname "$tree/$deep_path")"
head -c 5000 /dev/urandom >"$tree/$deep_path"
start_nginx "$work/tls" "$work/www"
url=https://localhost:$NGINX_PORT
target="$work/cíl s mezerou/Hra č. 1"

manifest() {
    wine "$build/tools/qel_manifest.exe" --base-url "$url/files/" -o "$(win "$work/www/qel/manifest.json")" \
        "$(win "$tree")"
    sign_manifest "$work/minisign" "$work/www/qel/manifest.json"
}
sync() { # sync [OPTIONS...]: one run into the target folder, its JSON lines in $work/out
    set +e
    wine "$build/tools/qel_sync.exe" --json --ca-file "$(win "$work/tls/ca.pem")" --retry-delay 0 \
        --manifest-url "$url/qel/manifest.json" --public-key "$(public_key "$work/minisign")" "$@" \
        "$(win "$target")" >"$work/out" 2>"$work/err"
    status=$?
    set -e
}
requests() { wc -l <"$work/tls/access.log" | tr -d ' '; }
same_tree() { diff -r -x .qel-sequence "$tree" "$target" >/dev/null; }
no_part() { [ -z "$(find "$target" -name '*.part')" ]; }

echo "qel_manifest.exe and qel_sync.exe under wine, nginx on $url"
manifest
check "the manifest lists every file" [ "$(grep -c '"path":' "$work/www/qel/manifest.json")" = 5 ]
digests_match() {
    local file
    while IFS= read -r -d '' file; do
        grep -q "\"sha1\": \"$(sha1sum "$file" | cut -d' ' -f1)\"" "$work/www/qel/manifest.json" || return 1
    done < <(find "$tree" -type f -print0)
}
check "the manifest's digests are those of sha1sum" digests_match

: >"$work/tls/access.log"
sync
check "a first sync succeeds" [ "$status" = 0 ]
check "its last line is [\"done\",true]" [ "$(tail -n 1 "$work/out")" = '["done",true]' ]
check "its lines end in LF, not CR LF" [ "$(grep -c $'\r' "$work/out")" = 0 ]
check "the tree is byte-equal to the server's" same_tree
check "no .part is left" no_part
deep_in_place() { # Z: and the Linux path with "\" is the Windows path
    local file="$target/$deep_path"
    [ $((2 + ${#file})) -gt 260 ] && cmp -s "$file" "$tree/$deep_path"
}
check "the deepest file, past 260 characters, is in place" deep_in_place
check "the manifest, its signature and each file were fetched once" [ "$(requests)" = 7 ]
check "the manifest's sequence is remembered" \
    [ "$(cat "$target/.qel-sequence")" = "$(sed -n 's/^  "sequence": \([0-9]*\),$/\1/p' "$work/www/qel/manifest.json")" ]

: >"$work/tls/access.log"
sync
check "a second sync succeeds" [ "$status" = 0 ]
check "it fetches only the manifest and its signature" \
    [ "$(tr '\n' '|' <"$work/tls/access.log")" = "/qel/manifest.json|/qel/manifest.json.minisig|" ]

head -c 5000 /dev/urandom >"$tree/hudba a zvuky/Šumava – les.txt" # changed on the server
manifest
printf 'X' | dd of="$target/Qel.exe" bs=1 seek=100 conv=notrunc status=none # damaged at the player's
: >"$work/tls/access.log"
sync
check "a changed and a damaged file are fetched again" [ "$status" = 0 ]
check "exactly those two, the manifest and its signature" [ "$(sort "$work/tls/access.log" | tr '\n' '|')" = \
    "/files/Qel.exe|/files/hudba a zvuky/Šumava – les.txt|/qel/manifest.json|/qel/manifest.json.minisig|" ]
check "the tree is byte-equal again" same_tree

mv "$tree/prázdný" "$work/away"
rm "$target/prázdný"
sync
check "a file the server does not have fails the run after its attempts" [ "$status" = 1 ]
check "the error names the file and its 70 attempts" \
    grep -qF "\"error\",\"Soubor prázdný selhal po 70 pokusech: Server nemá soubor $url/files/pr%C3%A1zdn%C3%BD (HTTP 404)\"" "$work/out"
check "no .part is left after the failure" no_part
mv "$work/away" "$tree/prázdný"

mv "$work/www/qel/manifest.json.minisig" "$work/away.minisig"
printf 'X' | dd of="$target/Qel.exe" bs=1 seek=100 conv=notrunc status=none
: >"$work/tls/access.log"
sync
check "a manifest without its signature is refused" [ "$status" = 1 ]
check "the refusal says the update is not the operator's" \
    grep -q '"error","Aktualizace nepochází od provozovatele hry' "$work/out"
check "no game file was fetched" [ "$(grep -c /files/ "$work/tls/access.log")" = 0 ]
mv "$work/away.minisig" "$work/www/qel/manifest.json.minisig"
printf '#' | dd of="$work/www/qel/manifest.json" bs=1 seek=10 conv=notrunc status=none
sync
check "a manifest changed by one byte is refused" [ "$status" = 1 ]
check "the refusal says the signature does not hold" grep -q 'podpis nesouhlasí s podepsaným obsahem' "$work/out"
manifest
sync
check "the signed manifest brings the damaged file back" [ "$status" = 0 ]
check "the tree is byte-equal once more" same_tree

# A dry run reads the folder as a run would and writes nothing; a run under a cap then does the work.
printf 'X' | dd of="$target/Qel.exe" bs=1 seek=100 conv=notrunc status=none
: >"$work/tls/access.log"
sync --dry-run
check "a dry run succeeds" [ "$status" = 0 ]
check "it tells the damaged file as one to fetch" grep -qF '["status","Stáhnu Qel.exe (68.4 KB)"]' "$work/out"
check "it fetches only the manifest and its signature" \
    [ "$(tr '\n' '|' <"$work/tls/access.log")" = "/qel/manifest.json|/qel/manifest.json.minisig|" ]
check "it leaves the damaged file as it is" cmp -s <(printf 'X') <(dd if="$target/Qel.exe" bs=1 skip=100 count=1 status=none)
sync --limit-rate 20K
check "a run under a cap of 20K per second succeeds" [ "$status" = 0 ]
check "the tree is byte-equal after it" same_tree

: >"$work/tls/access.log"
set +e
wine "$build/tools/qel_sync.exe" --json --ca-file "$(win "$work/other-ca/ca.pem")" \
    --manifest-url "$url/qel/manifest.json" "$(win "$target")" >"$work/out" 2>&1
status=$?
set -e
check "a server signed by an untrusted CA is refused" [ "$status" = 1 ]
check "the refusal speaks of the certificate" grep -q 'Certifikát serveru není důvěryhodný' "$work/out"
check "nothing was fetched from it" [ "$(requests)" = 0 ]

# A program built with its CA carries the CA's text, not the path of a file: the sync of built_ca_sync.exe
# takes the CA as text from a copy of its file, which it deletes first, as a player's machine has no such
# file. Schannel takes a CA from memory (CURLOPT_CAINFO_BLOB) into the same store of its own as a file's.
built_ca_sync() { # built_ca_sync CA_FILE: a sync into a new folder with that CA's text, its lines in $work/out
    cp "$1" "$work/built-in-ca.pem"
    rm -rf "$work/built-in"
    set +e
    wine "$build/tests/windows/built_ca_sync.exe" "$(win "$work/built-in-ca.pem")" "$url/qel/manifest.json" \
        "$(win "$work/built-in")" >"$work/out" 2>"$work/err"
    status=$?
    set -e
}
: >"$work/tls/access.log"
built_ca_sync "$work/tls/ca.pem"
check "a sync with the server's CA as text succeeds" [ "$status" = 0 ]
check "its file was gone before the sync began" [ ! -e "$work/built-in-ca.pem" ]
check "the tree it made is byte-equal to the server's" diff -r -x .qel-sequence "$tree" "$work/built-in"
built_ca_sync "$work/other-ca/ca.pem"
check "a sync with another CA as text is refused" [ "$status" = 1 ]
check "the refusal speaks of the certificate" grep -q 'Certifikát serveru není důvěryhodný' "$work/out"

# The same server offering HTTP/2. libcurl negotiates it over Schannel (ALPN) on Windows 8.1 and later,
# but turns ALPN off when it finds itself under wine, so here the run goes over HTTP/1.1.
stop_nginx
start_nginx "$work/tls" "$work/www" "" http2
url=https://localhost:$NGINX_PORT
manifest
rm -rf "$target"
sync
check "a server that offers HTTP/2 serves a sync too" [ "$status" = 0 ]
check "the tree is byte-equal after it" same_tree

[ "$failures" = 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "all checks passed"
