#!/usr/bin/env bash
# What a patch costs on a player's line: a game file of 1 GiB (random, from a fixed seed) changed four ways,
# each brought up to date from the old file in place, through bench/latency_proxy at 40 ms and 100 Mbit/s:
#   a  one byte changed in the middle      c  10 MiB appended
#   b  100 bytes inserted at one third     d  its second half replaced
# and a cut: the file from nothing, the connection dropped at 90 % (latency_proxy --cut-after), the run
# going on. Side by side, in one run:
#   whole    qel_sync with a manifest made by qel_manifest --no-chunks (the whole file)
#   chunks   qel_sync with the chunk lists of qel_manifest (only the changed chunks, where the engine can)
#   zsync    zsync over plain http (a second server block of the same nginx, a second proxy), the anchor
# For each: the bytes on the wire both ways (latency_proxy --count), the time, and the peak memory
# (/usr/bin/time -f %M). Prints a table of what it measured, whatever that is.
# Usage: bench/delta.sh [--size MIB]     (default 1024; work folder: $BENCH_DIR, default /var/tmp;
#                                         QEL_SYNC=path measures another build's qel_sync)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/local_server.sh

size_mib=1024
while [ $# -gt 0 ]; do
    case $1 in
        --size) size_mib=$2; shift 2 ;;
        *) echo "usage: bench/delta.sh [--size MIB]" >&2; exit 2 ;;
    esac
done
round_trip_ms=40
mbit_per_s=100

ensure_packages "${BUILD_PACKAGES[@]}" nginx-light openssl zsync time bc
cmake --preset release >/dev/null
cmake --build --preset release --target qel_sync qel_manifest latency_proxy >/dev/null
qel_sync=${QEL_SYNC:-$PWD/build/release/tools/qel_sync}
qel_manifest=$PWD/build/release/tools/qel_manifest
proxy=$PWD/build/release/bench/latency_proxy

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/qel-delta.XXXXXX")
proxy_pid=
cleanup() {
    [ -z "$proxy_pid" ] || kill "$proxy_pid" 2>/dev/null || true
    stop_nginx
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
make_certificates "$work/tls"
ca=$work/tls/ca.pem
www=$work/www
game=$work/game

# random_bytes COUNT SEED: repeatable random bytes (AES-CTR over zeros, as long as its input).
random_bytes() { head -c "$1" /dev/zero | openssl enc -aes-256-ctr -nosalt -pbkdf2 -pass "pass:qel-delta-$2" 2>/dev/null; }

size=$((size_mib * 1024 * 1024))
echo "Making the files: the old one of $size_mib MiB and four new ones..."
mkdir -p "$www/old" "$www/a" "$www/b" "$www/c" "$www/d" "$www/qel"
random_bytes "$size" 1 >"$www/old/big.bin"
middle=$((size / 2))
old_byte=$(od -An -tu1 -j "$middle" -N1 "$www/old/big.bin" | tr -d ' ')
cp "$www/old/big.bin" "$www/a/big.bin"
printf '%b' "\\0$(printf %o $((255 - old_byte)))" | dd of="$www/a/big.bin" bs=1 seek="$middle" conv=notrunc status=none
third=$((size / 3))
{ head -c "$third" "$www/old/big.bin"; random_bytes 100 2; tail -c +$((third + 1)) "$www/old/big.bin"; } >"$www/b/big.bin"
{ cat "$www/old/big.bin"; random_bytes $((10 * 1024 * 1024)) 3; } >"$www/c/big.bin"
{ head -c "$middle" "$www/old/big.bin"; random_bytes $((size - middle)) 4; } >"$www/d/big.bin"

start_nginx "$work/tls" "$www" "" "" plain

# The proxies listen on fixed ports, since the manifests and control files name them; one is started for
# each run, so that its count is that run's.
port_is_taken() { grep -qi "^ *[0-9]*: [0-9A-F]*:$(printf %04X "$1") 00000000:0000 0A" /proc/net/tcp; }
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        port_is_taken "$port" || { echo "$port"; return; }
    done
}
tls_proxy_port=$(free_port)
plain_proxy_port=$(free_port)
while [ "$plain_proxy_port" = "$tls_proxy_port" ]; do plain_proxy_port=$(free_port); done

echo "Making the manifests and the zsync control files..."
for version in old a b c d; do
    "$qel_manifest" --no-chunks --base-url "https://127.0.0.1:$tls_proxy_port/$version/" \
        -o "$www/qel/$version-whole.json" "$www/$version"
    "$qel_manifest" --base-url "https://127.0.0.1:$tls_proxy_port/$version/" \
        -o "$www/qel/$version-chunks.json" "$www/$version"
    [ "$version" = old ] || (cd "$www/$version" && zsyncmake -u big.bin -o big.bin.zsync big.bin >/dev/null)
done

# measure NAME LISTEN_PORT TARGET_PORT [PROXY_OPTION...] -- COMMAND...: runs COMMAND in $game through a
# fresh proxy; keeps its seconds, bytes down and up, peak memory (which COMMAND writes into $work/peak) and
# whether it ended well under NAME.
declare -A seconds down up peak_kib outcome
measure() {
    local name=$1 listen=$2 target=$3 proxy_options=() start end status=0
    shift 3
    while [ "$1" != -- ]; do proxy_options+=("$1"); shift; done
    shift
    rm -f "$work/count" "$work/peak"
    "$proxy" "${proxy_options[@]}" --count "$work/count" "$listen" "$target" "$round_trip_ms" "$mbit_per_s" &
    proxy_pid=$!
    until port_is_taken "$listen"; do
        kill -0 "$proxy_pid" 2>/dev/null || { echo "the proxy did not start on $listen" >&2; exit 1; }
        sleep 0.05
    done
    start=$(date +%s.%N)
    (cd "$game" && "$@" >"$work/out" 2>&1) || status=$?
    end=$(date +%s.%N)
    kill -TERM "$proxy_pid"
    wait "$proxy_pid" || true
    proxy_pid=
    seconds[$name]=$(echo "$end - $start" | bc -l)
    down[$name]=$(awk '$1 == "down" { print $2 }' "$work/count")
    up[$name]=$(awk '$1 == "up" { print $2 }' "$work/count")
    peak_kib[$name]=$(tail -n 1 "$work/peak")
    outcome[$name]=ok
    if [ "$status" -ne 0 ]; then
        outcome[$name]="failed ($status)"
        tail -n 3 "$work/out" | sed "s/^/  $name: /" >&2
    fi
}

peak() { /usr/bin/time -f %M -o "$work/peak" "$@"; }
qel() {
    peak "$qel_sync" --retry-delay 1 --manifest-url "https://127.0.0.1:$tls_proxy_port/qel/$1.json" \
        --ca-file "$ca" "$game"
}
# zsync takes the output file that is there as its seed.
zsync_from() { peak zsync -q -o big.bin "http://127.0.0.1:$plain_proxy_port/$1/big.bin.zsync"; }
old_in_place() {
    rm -rf "$game"
    mkdir -p "$game"
    cp "$www/old/big.bin" "$game/big.bin"
}
check_result() { # NAME VERSION: notes a run whose file did not end up as the new one
    if [ "${outcome[$1]}" = ok ] && ! cmp -s "$game/big.bin" "$www/$2/big.bin"; then
        outcome[$1]="wrong file"
    fi
}

cases=(a b c d)
declare -A case_name=([a]="a: 1 byte changed" [b]="b: 100 B inserted" [c]="c: 10 MiB appended"
    [d]="d: 2nd half replaced" [cut]="cut at 90 %, resumed")
declare -A changed=([a]=1 [b]=100 [c]=$((10 * 1024 * 1024)) [d]=$((size - middle)) [cut]=$((size / 10)))
for c in "${cases[@]}"; do
    for method in whole chunks; do
        echo "Case ${case_name[$c]}, qel_sync $method..."
        old_in_place
        measure "$c/$method" "$tls_proxy_port" "$NGINX_PORT" -- qel "$c-$method"
        check_result "$c/$method" "$c"
    done
    echo "Case ${case_name[$c]}, zsync..."
    old_in_place
    measure "$c/zsync" "$plain_proxy_port" "$NGINX_PLAIN_PORT" -- zsync_from "$c"
    check_result "$c/zsync" "$c"
done
cut_at=$((size * 9 / 10))
for method in whole chunks; do
    echo "The cut at $cut_at bytes, qel_sync $method..."
    rm -rf "$game"
    mkdir -p "$game"
    measure "cut/$method" "$tls_proxy_port" "$NGINX_PORT" --cut-after "$cut_at" -- qel "old-$method"
    check_result "cut/$method" old
done

mib() { printf '%.1f' "$(echo "$1 / 1048576" | bc -l)"; }
human() { # BYTES, as B, KiB or MiB
    if [ "$1" -lt 1024 ]; then echo "$1 B"; elif [ "$1" -lt 1048576 ]; then echo "$(($1 / 1024)) KiB"; else echo "$(mib "$1") MiB"; fi
}
cell() { # NAME: MiB on the wire, seconds, peak MiB of one run
    local name=$1
    if [ -z "${seconds[$name]:-}" ]; then
        printf ' %10s %8s %8s' - - -
    else
        printf ' %10s %8.1f %8s' "$(mib $((${down[$name]} + ${up[$name]})))" "${seconds[$name]}" \
            "$(mib $((${peak_kib[$name]} * 1024)))"
    fi
}
printf '\n%s MiB file, %s ms, %s Mbit/s; on the wire: both directions through the proxy, MiB\n' \
    "$size_mib" "$round_trip_ms" "$mbit_per_s"
printf '%-24s %10s |' "" changed
for title in "qel_sync whole" "qel_sync chunks" zsync; do printf ' %-28s |' "$title"; done
printf '\n'
printf '%-24s %10s |' case "(or left)"
for _ in 1 2 3; do printf ' %10s %8s %8s |' "wire MiB" seconds "peak MiB"; done
printf '\n'
for c in "${cases[@]}" cut; do
    printf '%-24s %10s |' "${case_name[$c]}" "$(human "${changed[$c]}")"
    for method in whole chunks zsync; do
        cell "$c/$method"
        printf ' |'
    done
    printf '\n'
done
notes=
for name in "${!outcome[@]}"; do
    [ "${outcome[$name]}" = ok ] || notes+="  $name: ${outcome[$name]}"$'\n'
done
[ -z "$notes" ] || printf '\nRuns that did not end well:\n%s' "$notes"
printf 'Bytes down / up of each run: '
for c in "${cases[@]}" cut; do
    for method in whole chunks zsync; do
        [ -z "${down[$c/$method]:-}" ] || printf '%s %s/%s  ' "$c/$method" "${down[$c/$method]}" "${up[$c/$method]}"
    done
done
printf '\n'
