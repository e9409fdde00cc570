#!/usr/bin/env bash
# Peak memory of qel_sync over the largest manifest a run takes (64 MiB, about a million tiny entries), as a
# multiple of the manifest's size; the target is below 8. Two manifests of the same size are measured: one
# whose `files` name 1,000 files of one byte each, listed again and again with their size, so that every
# entry is current and the run goes through all of them without a download; and one of a single file and
# a long `removed` list of files the folder does not hold, which the run looks for once it is done. nginx
# with TLS serves the manifests on 127.0.0.1.
# Usage: bench/manifest_memory.sh [MANIFEST_MIB] [files|removed]...   (default 64, both; QEL_SYNC=path
# measures another build)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/local_server.sh

mib=${1:-64}
shift || true
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(files removed)
ensure_packages "${BUILD_PACKAGES[@]}" nginx-light openssl time python3
if [ -z "${QEL_SYNC:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target qel_sync >/dev/null
fi
qel_sync=${QEL_SYNC:-$PWD/build/release/tools/qel_sync}

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/qel-manifest-bench.XXXXXX")
trap 'stop_nginx; rm -rf "$work"' EXIT
make_certificates "$work/tls"
mkdir -p "$work/www/qel" "$work/game"
start_nginx "$work/tls" "$work/www"
for i in $(seq 0 999); do printf x >"$work/game/$i"; done

for kind in "${kinds[@]}"; do
    python3 - "$kind" "$work/www/qel/manifest.json" "$((mib * 1024 * 1024))" \
        "https://127.0.0.1:$NGINX_PORT/files/" <<'PY'
import sys
kind, path, limit, base = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
if kind == "files":
    head, tail = '{"base_url":"%s","files":[' % base, "]}"
    entry = lambda i: '{"path":"%d","size":1}' % (i % 1000)
elif kind == "removed":
    head, tail = '{"base_url":"%s","files":[{"path":"0","size":1}],"removed":[' % base, "]}"
    entry = lambda i: '{"path":"old/%d.dat","sha1":"%040x"}' % (i, i)
else:
    sys.exit("unknown kind: " + kind)
with open(path, "w") as out:
    out.write(head)
    written, i = len(head), 0
    while True:
        text = entry(i)
        if written + len(text) + len(tail) + 1 > limit:
            break
        out.write(("," if i else "") + text)
        written += len(text) + (1 if i else 0)
        i += 1
    out.write(tail)
print(f"{kind}: {i} entries", file=sys.stderr)
PY
    size=$(stat -c %s "$work/www/qel/manifest.json")
    /usr/bin/time -f "%M %e" -o "$work/time" "$qel_sync" --json --ca-file "$work/tls/ca.pem" \
        --manifest-url "https://127.0.0.1:$NGINX_PORT/qel/manifest.json" "$work/game" >"$work/out"
    read -r peak_kib seconds <"$work/time"
    echo "$kind: manifest of $size bytes; last line: $(tail -n 1 "$work/out")"
    echo "$kind: peak memory $((peak_kib / 1024)) MiB in $seconds s; $(echo "scale=2; $peak_kib * 1024 / $size" | bc) x the manifest (target < 8)"
done
