#!/usr/bin/env bash
# Peak memory of qel_sync over the largest manifest a run takes (64 MiB, millions of tiny entries), as a
# multiple of the manifest's size; the target is below 8. The entries name 1,000 files of one byte each,
# listed again and again with their size, so that every entry is current and the run goes through all of
# them without a download; nginx with TLS serves the manifest on 127.0.0.1.
# Usage: bench/manifest_memory.sh [MANIFEST_MIB]    (default 64; QEL_SYNC=path measures another build)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/local_server.sh

mib=${1:-64}
ensure_packages "${BUILD_PACKAGES[@]}" nginx-light openssl time python3
cmake --preset release >/dev/null
cmake --build --preset release --target qel_sync >/dev/null
qel_sync=${QEL_SYNC:-$PWD/build/release/tools/qel_sync}

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/qel-manifest-bench.XXXXXX")
trap 'stop_nginx; rm -rf "$work"' EXIT
make_certificates "$work/tls"
mkdir -p "$work/www/qel" "$work/game"
start_nginx "$work/tls" "$work/www"
for i in $(seq 0 999); do printf x >"$work/game/$i"; done
python3 - "$work/www/qel/manifest.json" "$((mib * 1024 * 1024))" "https://127.0.0.1:$NGINX_PORT/files/" <<'PY'
import sys
path, limit, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
head = '{"base_url":"%s","files":[' % base
with open(path, "w") as out:
    out.write(head)
    written, i = len(head), 0
    while True:
        entry = '{"path":"%d","size":1}' % (i % 1000)
        if written + len(entry) + 3 > limit:
            break
        out.write(("," if i else "") + entry)
        written += len(entry) + (1 if i else 0)
        i += 1
    out.write("]}")
print(f"{i} entries", file=sys.stderr)
PY
size=$(stat -c %s "$work/www/qel/manifest.json")
/usr/bin/time -f "%M %e" -o "$work/time" "$qel_sync" --json --ca-file "$work/tls/ca.pem" \
    --manifest-url "https://127.0.0.1:$NGINX_PORT/qel/manifest.json" "$work/game" >"$work/out"
read -r peak_kib seconds <"$work/time"
echo "manifest: $size bytes; last line: $(tail -n 1 "$work/out")"
echo "peak memory: $((peak_kib / 1024)) MiB in $seconds s; $(echo "scale=2; $peak_kib * 1024 / $size" | bc) x the manifest (target < 8)"
