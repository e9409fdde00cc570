#!/usr/bin/env bash
# qel_sync on a link with a player's round trip, side by side with curl: 2,000 files of 4 KiB and one of
# 64 MiB (75 MB in all) from nginx with TLS, through bench/latency_proxy on loopback at 0, 10 and 40 ms and
# at 40 ms with 100 Mbit/s. Columns:
#   qel_sync h2      qel_sync against a server that offers HTTP/2
#   qel_sync h1      qel_sync against a server that offers HTTP/1.1 only
#   curl 1           one curl, one request after the other on one kept connection (the old design)
#   curl 8           curl --parallel with 8 connections, HTTP/1.1
#   curl h2          curl --parallel, HTTP/2 multiplexed on one connection
# Prints the median of each over the runs (interleaved) and the ratios to the targets. With --ext4 (root
# only) the receiving side is a journaled ext4 file system in an image on a loop device, as a player's disk
# is; --link "40 100" measures that link only.
# Usage: bench/latency.sh [--runs N] [--ext4] [--link LINK]      (work folder: $BENCH_DIR, default /var/tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/local_server.sh
. bench/ext4_disk.sh

runs=3
on_ext4=no
links=("0" "10" "40" "40 100")
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --ext4) on_ext4=yes; shift ;;
        --link) links=("$2"); shift 2 ;;
        *) echo "usage: bench/latency.sh [--runs N] [--ext4] [--link LINK]" >&2; exit 2 ;;
    esac
done

ensure_packages "${BUILD_PACKAGES[@]}" nginx-light openssl curl bc e2fsprogs
cmake --preset release >/dev/null
cmake --build --preset release --target qel_sync qel_manifest latency_proxy >/dev/null
# QEL_SYNC: another build's qel_sync instead, to compare.
qel_sync=${QEL_SYNC:-$PWD/build/release/tools/qel_sync}
qel_manifest=$PWD/build/release/tools/qel_manifest
proxy=$PWD/build/release/bench/latency_proxy

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/qel-latency.XXXXXX")
disk=$work/disk # the receiving side
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    unmount_ext4_image "$disk"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$disk"
[ "$on_ext4" = yes ] && mount_ext4_image "$disk"
make_certificates "$work/tls"
ca=$work/tls/ca.pem
tree=$work/www/files

echo "Making the tree: 2,000 files of 4 KiB and one of 64 MiB..."
for d in $(seq 0 19); do
    mkdir -p "$tree/d$d"
    for f in $(seq 0 99); do head -c 4096 /dev/urandom >"$tree/d$d/f$f.bin"; done
done
head -c 64M /dev/urandom >"$tree/big.bin"
mkdir -p "$work/www/qel"

# Two nginx on the same tree: one offers HTTP/2, the other HTTP/1.1 only.
cp -r "$work/tls" "$work/tls-h1"
start_nginx "$work/tls" "$work/www" "" http2
h2_port=$NGINX_PORT
pids+=("$NGINX_PID")
start_nginx "$work/tls-h1" "$work/www"
h1_port=$NGINX_PORT
pids+=("$NGINX_PID")

# The links: a proxy for each server at each setting.
declare -A port_of
next_port=$((h2_port + 100))
for link in "${links[@]}"; do
    for server in h2 h1; do
        target=$h2_port
        [ "$server" = h1 ] && target=$h1_port
        # shellcheck disable=SC2086 # the link's words are the proxy's arguments
        "$proxy" "$next_port" "$target" $link &
        pids+=($!)
        port_of["$link/$server"]=$next_port
        "$qel_manifest" --base-url "https://127.0.0.1:$next_port/files/" \
            -o "$work/www/qel/manifest-$next_port.json" "$tree"
        (cd "$tree" && find . -type f | sort | while read -r f; do
            printf 'url = "https://127.0.0.1:%s/files/%s"\noutput = "%s/curl/%s"\n' "$next_port" "${f#./}" "$disk" "${f#./}"
        done) >"$work/curl-$next_port.cfg"
        next_port=$((next_port + 1))
    done
done
sleep 0.5

seconds() { # command...: its wall-clock time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
qel() { rm -rf "$disk/game"; "$qel_sync" --manifest-url "https://127.0.0.1:$1/qel/manifest-$1.json" --ca-file "$ca" "$disk/game"; }
curl_one() { rm -rf "$disk/curl"; curl -s --http1.1 --cacert "$ca" --create-dirs -K "$work/curl-$1.cfg"; }
curl_eight() { rm -rf "$disk/curl"; curl -s --http1.1 --parallel --parallel-max 8 --cacert "$ca" --create-dirs -K "$work/curl-$1.cfg"; }
curl_h2() { rm -rf "$disk/curl"; curl -s --http2 --parallel --parallel-max 100 --cacert "$ca" --create-dirs -K "$work/curl-$1.cfg"; }

declare -A samples
for run in $(seq "$runs"); do
    for link in "${links[@]}"; do
        echo "Run $run of $runs, link \"$link\"..."
        h2=${port_of["$link/h2"]}
        h1=${port_of["$link/h1"]}
        samples["$link/qel h2"]+="$(seconds qel "$h2") "
        samples["$link/qel h1"]+="$(seconds qel "$h1") "
        samples["$link/curl 1"]+="$(seconds curl_one "$h1") "
        samples["$link/curl 8"]+="$(seconds curl_eight "$h1") "
        samples["$link/curl h2"]+="$(seconds curl_h2 "$h2") "
    done
done

med() { tr ' ' '\n' <<<"${samples[$1]}" | grep . | median; }
ratio() { echo "$(med "$1") / $(med "$2")" | bc -l; }
printf '\nmedians of %s runs, seconds\n' "$runs"
printf '%-20s %9s %9s %9s %9s %9s %14s %14s\n' link "qel h2" "qel h1" "curl 1" "curl 8" "curl h2" "qel h2/curl h2" "qel h1/curl 8"
for link in "${links[@]}"; do
    name="$link ms"
    [ "$link" = "40 100" ] && name="40 ms, 100 Mbit/s"
    [ "$link" = 0 ] && name="loopback"
    printf '%-20s %9.2f %9.2f %9.2f %9.2f %9.2f %14.2f %14.2f\n' "$name" "$(med "$link/qel h2")" "$(med "$link/qel h1")" \
        "$(med "$link/curl 1")" "$(med "$link/curl 8")" "$(med "$link/curl h2")" \
        "$(ratio "$link/qel h2" "$link/curl h2")" "$(ratio "$link/qel h1" "$link/curl 8")"
done
echo "Targets at 40 ms, 100 Mbit/s: qel h2 / curl h2 <= 1.02, qel h1 / curl 8 <= 1.25."
