#!/usr/bin/env bash
# Measures qel_sync against curl and sha1sum, side by side, on a real nginx with TLS on 127.0.0.1:
#   1. one file of 1 GiB from nothing        vs curl -o (and curl -o plus sha1sum of the result)
#   2. 5,000 files of 4 KiB from nothing      vs one curl given all the addresses (keep-alive)
#   3. the whole tree when already current    vs sha1sum -c over the same files
#   4. peak memory during 1 (and, with --4gib, for a file of 4 GiB)
#   5. qel_manifest over the whole tree         vs sha1sum over the same files
# Prints the median of each over the runs and the ratios to the targets.
# Usage: bench/sync.sh [--runs N] [--4gib]     (work folder: $BENCH_DIR, default /var/tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/local_server.sh

runs=5
with_4gib=no
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --4gib) with_4gib=yes; shift ;;
        *) echo "usage: bench/sync.sh [--runs N] [--4gib]" >&2; exit 2 ;;
    esac
done

ensure_packages "${BUILD_PACKAGES[@]}" nginx-light openssl curl time bc
cmake --preset release >/dev/null
cmake --build --preset release --target qel_sync qel_manifest >/dev/null
# QEL_SYNC: another build's qel_sync instead, to compare.
qel_sync=${QEL_SYNC:-$PWD/build/release/tools/qel_sync}
qel_manifest=$PWD/build/release/tools/qel_manifest

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/qel-bench.XXXXXX")
trap 'stop_nginx; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
make_certificates "$work/tls"
ca=$work/tls/ca.pem
www=$work/www
tree=$www/tree

echo "Making the tree: 1 GiB in one file, 5,000 files of 4 KiB..."
mkdir -p "$tree/big" "$www/qel"
head -c 1G /dev/urandom >"$tree/big/big.bin"
for d in $(seq 0 49); do
    mkdir -p "$tree/small/d$d"
    for f in $(seq 0 99); do
        head -c 4096 /dev/urandom >"$tree/small/d$d/f$f.bin"
    done
done
start_nginx "$work/tls" "$www"
url=https://127.0.0.1:$NGINX_PORT
"$qel_manifest" --base-url "$url/tree/big/" -o "$www/qel/big.json" "$tree/big"
"$qel_manifest" --base-url "$url/tree/small/" -o "$www/qel/small.json" "$tree/small"
"$qel_manifest" --base-url "$url/tree/" -o "$www/qel/all.json" "$tree"
(cd "$tree/small" && find . -type f | sort | while read -r f; do
    printf 'url = "%s/tree/small/%s"\noutput = "%s/curl-small/%s"\n' "$url" "${f#./}" "$work" "${f#./}"
done) >"$work/curl-small.cfg"
(cd "$tree" && find . -type f -print0 | xargs -0 sha1sum) >"$work/tree.sha1"

seconds() { # command...: its wall-clock time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
sync_into() { "$qel_sync" --manifest-url "$url/qel/$1.json" --ca-file "$ca" "$2"; }
curl_then_sha1sum() { curl -s --cacert "$ca" -o "$work/curl.bin" "$url/tree/big/big.bin" && sha1sum "$work/curl.bin"; }

declare -A samples
for run in $(seq "$runs"); do
    echo "Run $run of $runs..."
    # Every run starts from a warm page cache for the source and from nothing on the receiving side.
    rm -f "$work/curl.bin"
    samples[curl_big]+="$(seconds curl -s --cacert "$ca" -o "$work/curl.bin" "$url/tree/big/big.bin") "
    rm -f "$work/curl.bin"
    samples[curl_sha1]+="$(seconds curl_then_sha1sum) "
    rm -f "$work/curl.bin"
    rm -rf "$work/game"
    samples[qel_big]+="$(seconds sync_into big "$work/game/big") "
    rm -rf "$work/curl-small"
    samples[curl_small]+="$(seconds curl -s --cacert "$ca" --create-dirs -K "$work/curl-small.cfg") "
    rm -rf "$work/game/small"
    samples[qel_small]+="$(seconds sync_into small "$work/game/small") "
    samples[sha1sum_c]+="$(cd "$work/game" && seconds sha1sum -c --quiet "$work/tree.sha1") "
    samples[qel_current]+="$(seconds sync_into all "$work/game") "
    samples[sha1sum_tree]+="$(cd "$tree" && seconds sh -c 'find . -type f -print0 | xargs -0 sha1sum') "
    samples[qel_manifest]+="$(seconds "$qel_manifest" --base-url "$url/tree/" "$tree") "
done

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
rm -rf "$work/game" "$work/curl.bin"
qel_peak=$(peak_kib "$qel_sync" --manifest-url "$url/qel/big.json" --ca-file "$ca" "$work/game/big")
curl_peak=$(peak_kib curl -s --cacert "$ca" -o "$work/curl.bin" "$url/tree/big/big.bin")
rm -rf "$work/game" "$work/curl.bin" "$work/curl-small"

med() { tr ' ' '\n' <<<"${samples[$1]}" | grep . | median; }
printf '\n%-52s %10s\n' "median of $runs runs" seconds
for key in curl_big curl_sha1 qel_big curl_small qel_small sha1sum_c qel_current sha1sum_tree qel_manifest; do
    printf '%-52s %10.3f\n' "$key" "$(med "$key")"
done
ratio() { echo "$(med "$1") / $(med "$2")" | bc -l; }
printf '\n%-52s %8s %8s\n' "target" ratio limit
printf '%-52s %8.2f %8.2f\n' "1. 1 GiB from nothing, verified / curl -o" "$(ratio qel_big curl_big)" 1.0
printf '%-52s %8.2f %8s\n' "   (curl -o plus sha1sum / curl -o)" "$(ratio curl_sha1 curl_big)" ""
printf '%-52s %8.2f %8.2f\n' "2. 5,000 x 4 KiB from nothing / one curl" "$(ratio qel_small curl_small)" 1.0
printf '%-52s %8.2f %8.2f\n' "3. current tree / sha1sum -c" "$(ratio qel_current sha1sum_c)" 0.75
printf '%-52s %8.1f %8d\n' "4. peak memory during 1, MiB (curl: $((curl_peak / 1024)) MiB)" "$(echo "$qel_peak / 1024" | bc -l)" 32
printf '%-52s %8.2f %8s\n' "5. qel_manifest / sha1sum over the same tree" "$(ratio qel_manifest sha1sum_tree)" "~1"

if [ "$with_4gib" = yes ]; then
    echo "A file of 4 GiB..."
    mkdir -p "$tree/huge"
    head -c 4G /dev/urandom >"$tree/huge/huge.bin"
    "$qel_manifest" --base-url "$url/tree/huge/" -o "$www/qel/huge.json" "$tree/huge"
    huge_peak=$(peak_kib "$qel_sync" --manifest-url "$url/qel/huge.json" --ca-file "$ca" "$work/game/huge")
    printf '%-52s %8.1f %8d\n' "4. peak memory for 4 GiB, MiB" "$(echo "$huge_peak / 1024" | bc -l)" 32
    rm -rf "$tree/huge" "$work/game"
fi
