#!/usr/bin/env bash
# Measures how closely qel_sync --limit-rate keeps its cap, on a real nginx with TLS on 127.0.0.1, over
# HTTP/1.1 and over HTTP/2, for
#   1. one file of 100 MiB from nothing (one stream)
#   2. 2,000 files of 50 KiB from nothing, about 100 MiB (the look-ahead's fetches in flight together)
# at each rate asked for (default 2M and 10M, in --limit-rate's own form) and once without a cap, to show
# that the line itself is faster. Two figures per run:
#   achieved  the bytes of the files over the run's wall-clock time, start-up, manifest and renames included
#   wire      the bytes nginx had sent and seen acknowledged, read from the kernel (ss) at a fifth and at
#             four fifths of the run's expected time, over the time between: the rate on the line itself
#             (TLS records and HTTP headers included, some 0.2 % more than the files' bytes)
# and their ratio to the cap. QEL_SYNC: the qel_sync to measure (default: the release build's).
# Usage: bench/limit_rate.sh [--rates "2M 10M"]      (work folder: $BENCH_DIR, default /var/tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/local_server.sh

rates="2M 10M"
while [ $# -gt 0 ]; do
    case $1 in
        --rates) rates=$2; shift 2 ;;
        *) echo 'usage: bench/limit_rate.sh [--rates "2M 10M"]' >&2; exit 2 ;;
    esac
done

ensure_packages "${BUILD_PACKAGES[@]}" nginx-light openssl bc iproute2
if [ -z "${QEL_SYNC:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target qel_sync qel_manifest -j 6 >/dev/null
fi
qel_sync=${QEL_SYNC:-$PWD/build/release/tools/qel_sync}
qel_manifest=$(dirname "$qel_sync")/qel_manifest

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/qel-rate.XXXXXX")
cleanup() {
    stop_nginx
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
make_certificates "$work/tls"
ca=$work/tls/ca.pem
www=$work/www
mkdir -p "$www/tree/big" "$www/qel"
echo "Making the files: one of 100 MiB; 2,000 of 50 KiB..."
head -c 100M /dev/urandom >"$www/tree/big/big.bin"
for d in $(seq 0 19); do
    mkdir -p "$www/tree/small/d$d"
    for f in $(seq 0 99); do head -c 51200 /dev/urandom >"$www/tree/small/d$d/f$f.bin"; done
done
bytes_of() { find "$www/tree/$1" -type f -printf '%s\n' | awk '{ sum += $1 } END { print sum }'; }

# bytes (K, M, G of 1024) of a rate in --limit-rate's form
rate_bytes() {
    local number=${1%[KkMmGg]} factor=1
    case $1 in
        *[Kk]) factor=1024 ;;
        *[Mm]) factor=1048576 ;;
        *[Gg]) factor=1073741824 ;;
    esac
    echo "$number * $factor" | bc -l
}
# The bytes nginx has sent on its connections and seen acknowledged.
acked() {
    ss -tin state established "( sport = :$NGINX_PORT )" | grep -o 'bytes_acked:[0-9]*' | cut -d: -f2 |
        awk '{ sum += $1 } END { print sum + 0 }'
}
now() { date +%s.%N; }

printf '\n%-8s %-24s %6s %12s %12s %8s %8s\n' protocol files cap "achieved B/s" "wire B/s" achieved wire
for protocol in HTTP/1.1 HTTP/2; do
    listen=
    [ "$protocol" = HTTP/2 ] && listen=http2
    start_nginx "$work/tls" "$www" "" "$listen"
    url=https://127.0.0.1:$NGINX_PORT
    for set in big small; do
        "$qel_manifest" --base-url "$url/tree/$set/" -o "$www/qel/$set.json" "$www/tree/$set" 2>/dev/null
        total=$(bytes_of "$set")
        for rate in $rates 0; do
            game=$work/game
            rm -rf "$game"
            sync
            cap=$(rate_bytes "$rate")
            limit=()
            [ "$rate" != 0 ] && limit=(--limit-rate "$rate")
            start=$(now)
            "$qel_sync" --quiet "${limit[@]}" --manifest-url "$url/qel/$set.json" --ca-file "$ca" "$game" \
                >/dev/null &
            run=$!
            wire=-
            if [ "$rate" != 0 ]; then
                expected=$(echo "$total / $cap" | bc -l)
                sleep "$(echo "$expected / 5" | bc -l)"
                first_bytes=$(acked)
                first_time=$(now)
                sleep "$(echo "$expected * 3 / 5" | bc -l)"
                wire=$(echo "($(acked) - $first_bytes) / ($(now) - $first_time)" | bc -l)
            fi
            wait "$run"
            seconds=$(echo "$(now) - $start" | bc -l)
            achieved=$(echo "$total / $seconds" | bc -l)
            if [ "$rate" = 0 ]; then
                printf '%-8s %-24s %6s %12.0f %12s %8s %8s\n' "$protocol" "$set ($total B)" none "$achieved" - - -
            else
                printf '%-8s %-24s %6s %12.0f %12.0f %8.3f %8.3f\n' "$protocol" "$set ($total B)" "$rate" \
                    "$achieved" "$wire" "$(echo "$achieved / $cap" | bc -l)" "$(echo "$wire / $cap" | bc -l)"
            fi
        done
    done
    stop_nginx
done
