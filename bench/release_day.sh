#!/usr/bin/env bash
# Release day behind caches: what the origin serves when many players take a release at once through two
# caching edges, as a CDN puts them, and what it serves without them. On loopback, all over TLS and HTTP/2:
#   origin   nginx serving the public folder that qel_publish keeps, at /qel/ (release folders immutable,
#            the manifest and its signatures "no-cache")
#   edges    two caching nginx in front of it (proxy_cache, proxy_cache_lock), each with a CA of its own
# A release of 200 MiB (four big files with chunk lists, a few hundred small ones, random) is published,
# signed, with edge 1 as the base address and edge 2 as the mirror; N players sync it at once into folders of
# their own, half through edge 1's manifest address, half through edge 2's. Then a patch (2 MiB changed in
# two of the big files, five small files changed, one removed, one added) goes out as release 2 and the same
# players sync again. Then both once more with the edges left out: a fresh publication whose base address is
# the origin, fresh players straight at it. Every player must exit 0 and hold its release exactly.
# Columns of the table, one row per phase:
#   changed MiB          the files the release added or changed, whole (an edge fetches a file whole)
#   origin MiB           body bytes the origin sent during the phase (its access log)
#   edges MiB            body bytes both edges sent, to the players
#   median, slowest      the players' wall times, seconds
#   failures             players that did not exit 0, or whose folder is not the release (diff -r)
#   origin/(ch x edges)  origin MiB / (changed MiB x edges); the target is 1 at most: about one copy of each
#                        changed file per edge, not one per player
# Below the table: what one player straight at the origin costs it, and how many such players the patch
# through the edges is worth; the players' failed attempts; the edges' answers by status and cache status.
# Usage: bench/release_day.sh [--players N] [--size MIB]     (default 20 players, 200 MiB; work folder:
#        $BENCH_DIR, default /var/tmp; QEL_SYNC=path measures another build's qel_sync)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/local_server.sh
. scripts/signing.sh

players=20
size_mib=200
usage() { echo "usage: bench/release_day.sh [--players N] [--size MIB]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case $1 in
        --players) [ $# -ge 2 ] || usage; players=$2; shift 2 ;;
        --size) [ $# -ge 2 ] || usage; size_mib=$2; shift 2 ;;
        *) usage ;;
    esac
done
[[ $players =~ ^[1-9][0-9]*$ ]] || usage
# Below 24 MiB the biggest files fall under 4 MiB, where qel_publish lists no chunks.
if ! [[ $size_mib =~ ^[0-9]+$ ]] || [ "$size_mib" -lt 24 ]; then echo "--size: at least 24 MiB" >&2; exit 2; fi
edges=2

ensure_packages "${BUILD_PACKAGES[@]}" nginx-light openssl minisign bc
cmake --preset release >/dev/null
cmake --build --preset release --target qel_sync qel_publish >/dev/null
qel_sync=${QEL_SYNC:-$PWD/build/release/tools/qel_sync}
qel_publish=$PWD/build/release/tools/qel_publish

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/qel-release-day.XXXXXX")
nginx_pids=()
player_pids=()
cleanup() {
    local pid
    for pid in "${player_pids[@]}" "${nginx_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${player_pids[@]}" "${nginx_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mib() { printf '%.1f' "$(echo "$1 / 1048576" | bc -l)"; }
size_of() { stat -c %s "$1"; }

# The release: four big files (30, 20, 15 and 10 % of the size), the rest in small files of 4 to 200 KiB.
size=$((size_mib * 1048576))
release1=$work/release1
release2=$work/release2
echo "Making release 1: $size_mib MiB..."
mkdir -p "$release1/Data/Svět" "$release1/Data/Mapy"
big_files=()
for percent in 30 20 15 10; do
    file="$release1/Data/Svět/oblast $percent.pak"
    head -c $((size * percent / 100)) /dev/urandom >"$file"
    big_files+=("Data/Svět/oblast $percent.pak")
done
left=$((size - size * 75 / 100))
small_count=0
while [ "$left" -ge 4096 ]; do
    bytes=$((4096 + (RANDOM * 32768 + RANDOM) % (200 * 1024 - 4096 + 1)))
    [ "$bytes" -le "$left" ] || bytes=$left
    [ $((left - bytes)) -ge 4096 ] || bytes=$left
    mkdir -p "$release1/Data/Mapy/oblast $((small_count % 10))"
    head -c "$bytes" /dev/urandom >"$release1/Data/Mapy/oblast $((small_count % 10))/mapa $small_count.map"
    left=$((left - bytes))
    small_count=$((small_count + 1))
done
printf '#!/bin/sh\necho Quellmoor\n' >"$release1/qel"
chmod +x "$release1/qel"

echo "Making release 2: a patch..."
cp -a "$release1" "$release2"
for file in "${big_files[@]:0:2}"; do
    length=$(size_of "$release2/$file")
    dd if=/dev/urandom of="$release2/$file" bs=1M count=2 seek=$((length / 2 / 1048576)) conv=notrunc \
        status=none
done
for i in 1 7 13 19 25; do
    file="$release2/Data/Mapy/oblast $((i % 10))/mapa $i.map"
    bytes=$(size_of "$file")
    head -c "$bytes" /dev/urandom >"$file"
done
rm "$release2/Data/Mapy/oblast 2/mapa 2.map"
head -c $((150 * 1024)) /dev/urandom >"$release2/Data/Mapy/oblast 0/nová mapa.map"

# changed_bytes OLD NEW: the bytes of the files of NEW that OLD does not have as they are ("" for none).
changed_bytes() {
    local old=$1 new=$2 total=0 file
    while IFS= read -r -d '' file; do
        if [ -z "$old" ] || ! cmp -s "$old/$file" "$new/$file"; then
            total=$((total + $(size_of "$new/$file")))
        fi
    done < <(cd "$new" && find . -type f -printf '%P\0')
    echo "$total"
}
declare -A changed=([1]=$(changed_bytes "" "$release1") [2]=$(changed_bytes "$release1" "$release2"))

echo "Starting the origin and two edges..."
make_signing_key "$work/key"
key=$(public_key "$work/key")
origin_root=$work/origin-root
mkdir -p "$origin_root/qel" "$work/empty"
make_certificates "$work/origin"
start_nginx "$work/origin" "$origin_root" "" http2 "" '
        location /qel/files/ { add_header Cache-Control "public, max-age=31536000, immutable"; }
        location ~ \.(json|minisig)$ { add_header Cache-Control "no-cache"; }'
nginx_pids+=("$NGINX_PID")
origin_port=$NGINX_PORT
edge_ports=()
for edge in $(seq "$edges"); do
    make_certificates "$work/edge$edge"
    # cache.log: what the cache did for each answer, for a look when the figures surprise.
    start_nginx "$work/edge$edge" "$work/empty" "" http2 "" "
        location / {
            proxy_pass https://127.0.0.1:$origin_port;
            proxy_ssl_verify off;
            proxy_http_version 1.1;
            proxy_cache edge;
            proxy_cache_valid 200 206 10m;
            proxy_cache_lock on;
        }" "
    proxy_cache_path $work/edge$edge/cache levels=1:2 keys_zone=edge:10m inactive=1h use_temp_path=off;
    log_format cache '\$status \$upstream_cache_status \$body_bytes_sent \$uri';
    access_log $work/edge$edge/cache.log cache;"
    nginx_pids+=("$NGINX_PID")
    edge_ports+=("$NGINX_PORT")
done
cat "$work/origin/ca.pem" "$work"/edge*/ca.pem >"$work/ca-bundle.pem"

# publish SEQUENCE TREE BASE_URL [MIRROR_URL]: qel_publish into the origin's public folder, signed.
publish() {
    local sequence=$1 tree=$2 base=$3 mirror=()
    [ $# -lt 4 ] || mirror=(--mirror "$4")
    if ! "$qel_publish" --base-url "$base" "${mirror[@]}" --key "$work/key/minisign.key" --sequence "$sequence" \
        -- "$tree" "$origin_root/qel" >"$work/publish.log" 2>&1; then
        cat "$work/publish.log" >&2
        exit 1
    fi
}

lines_of() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
# lines_after LOG LINES: what LOG holds after its first LINES lines.
lines_after() { if [ -f "$1" ]; then tail -n +$(($2 + 1)) "$1"; fi; }
# bytes_since LOG LINES: the bytes a bytes.log counts after its first LINES lines (mawk's "%d" stops at 2 GiB).
bytes_since() { lines_after "$1" "$2" | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -A origin_bytes edge_bytes median_s slowest_s failures attempts_failed cache_answers
phases=()
problems=
# play PHASE TREE MANIFEST_URL...: the players at once, player i through the (i mod count)-th address, each
# into $work/players/i; then their times, statuses and folders, and the servers' bytes, under PHASE.
play() {
    local phase=$1 tree=$2 urls=("${@:3}") i pid status out edge bytes
    local -A started player_of
    local origin_mark edge_marks=() cache_marks=() seconds=() failed=0
    phases+=("$phase")
    echo "$phase: $players players..."
    origin_mark=$(lines_of "$work/origin/bytes.log")
    for edge in $(seq "$edges"); do
        edge_marks+=("$(lines_of "$work/edge$edge/bytes.log")")
        cache_marks+=("$(lines_of "$work/edge$edge/cache.log")")
    done
    mkdir -p "$work/out"
    player_pids=()
    for i in $(seq 0 $((players - 1))); do
        "$qel_sync" --manifest-url "${urls[i % ${#urls[@]}]}" --ca-file "$work/ca-bundle.pem" --public-key "$key" \
            "$work/players/$i" >"$work/out/$i" 2>&1 &
        pid=$!
        started[$pid]=$EPOCHREALTIME
        player_of[$pid]=$i
        player_pids+=("$pid")
    done
    local running=("${player_pids[@]}")
    while [ ${#running[@]} -gt 0 ]; do
        status=0
        wait -n -p pid "${running[@]}" || status=$?
        seconds+=("$(echo "$EPOCHREALTIME - ${started[$pid]}" | bc -l)")
        i=${player_of[$pid]}
        out=$work/out/$i
        if [ "$status" -ne 0 ]; then
            failed=$((failed + 1))
            problems+="  $phase, player $i: exit status $status; its last lines:"$'\n'
            problems+="$(tail -n 5 "$out" | sed 's/^/    /')"$'\n'
        elif ! diff -r -x .qel-sequence "$tree" "$work/players/$i" >"$work/diff" 2>&1; then
            failed=$((failed + 1))
            problems+="  $phase, player $i: exit 0, but its folder is not the release:"$'\n'
            problems+="$(head -n 5 "$work/diff" | sed 's/^/    /')"$'\n'
        fi
        attempts_failed[$phase]=$((${attempts_failed[$phase]:-0} + $(grep -c "Chyba při stahování" "$out" || true)))
        local still=() other
        for other in "${running[@]}"; do [ "$other" = "$pid" ] || still+=("$other"); done
        running=("${still[@]}")
    done
    player_pids=()
    # An edge may still be filling its cache for an answer a player left: let the logs settle.
    sleep 1
    origin_bytes[$phase]=$(bytes_since "$work/origin/bytes.log" "$origin_mark")
    edge_bytes[$phase]=0
    for edge in $(seq "$edges"); do
        bytes=$(bytes_since "$work/edge$edge/bytes.log" "${edge_marks[edge - 1]}")
        edge_bytes[$phase]=$((${edge_bytes[$phase]} + bytes))
        # Answers by status and by what the cache did (an answer it may not keep, the manifest, is a MISS).
        cache_answers[$phase]+="edge $edge: $(lines_after "$work/edge$edge/cache.log" "${cache_marks[edge - 1]}" \
            | awk '{ n[$1 " " $2]++ } END { if (!NR) printf "none"; for (k in n) printf "%s %d, ", k, n[k] }' \
            | sed 's/, $//'); "
    done
    median_s[$phase]=$(printf '%s\n' "${seconds[@]}" | median)
    slowest_s[$phase]=$(printf '%s\n' "${seconds[@]}" | sort -g | tail -n 1)
    failures[$phase]=$failed
}

edge_url() { echo "https://127.0.0.1:${edge_ports[$1 - 1]}/qel/"; }
origin_url=https://127.0.0.1:$origin_port/qel/

publish 1 "$release1" "$(edge_url 1)" "$(edge_url 2)"
play "release 1, edges" "$release1" "$(edge_url 1)manifest.json" "$(edge_url 2)manifest.json"
publish 2 "$release2" "$(edge_url 1)" "$(edge_url 2)"
play "patch, edges" "$release2" "$(edge_url 1)manifest.json" "$(edge_url 2)manifest.json"

echo "Leaving the edges out: a fresh public folder and fresh players..."
rm -rf "$origin_root/qel" "$work/players"
mkdir -p "$origin_root/qel"
publish 1 "$release1" "$origin_url"
play "release 1, origin only" "$release1" "${origin_url}manifest.json"
publish 2 "$release2" "$origin_url"
play "patch, origin only" "$release2" "${origin_url}manifest.json"

printf '\n%s players, a release of %s MiB (%s small files), %s edges; MiB = 1,048,576 bytes\n' \
    "$players" "$size_mib" "$small_count" "$edges"
printf '%-24s %11s %10s %10s %8s %8s %9s %19s\n' phase "changed MiB" "origin MiB" "edges MiB" median slowest \
    failures "origin/(ch x edges)"
for phase in "${phases[@]}"; do
    release=1
    [[ $phase != patch* ]] || release=2
    if [[ $phase == *edges ]]; then
        edges_cell=$(mib "${edge_bytes[$phase]}")
        ratio=$(printf '%.2f' "$(echo "${origin_bytes[$phase]} / (${changed[$release]} * $edges)" | bc -l)")
    else
        edges_cell=-
        ratio=-
    fi
    printf '%-24s %11s %10s %10s %8.2f %8.2f %9s %19s\n' "$phase" "$(mib "${changed[$release]}")" \
        "$(mib "${origin_bytes[$phase]}")" "$edges_cell" "${median_s[$phase]}" "${slowest_s[$phase]}" \
        "${failures[$phase]}" "$ratio"
done
printf '%s\n' "target: origin/(ch x edges) at most about 1 (one copy of each changed file per edge, not one per player)"
# An edge fetches a changed file whole, though a player asks for its changed chunks only: with few players,
# the edges cost the origin more than the players straight at it would.
per_player_patch=$(echo "${origin_bytes["patch, origin only"]} / $players" | bc -l)
printf 'straight at the origin, a player costs it %s MiB of release 1 and %s MiB of the patch; through the edges\n' \
    "$(mib "$(echo "${origin_bytes["release 1, origin only"]} / $players" | bc)")" "$(mib "${per_player_patch%.*}")"
printf 'the patch costs the origin as much as %.1f players straight at it\n' \
    "$(echo "${origin_bytes["patch, edges"]} / $per_player_patch" | bc -l)"
printf 'failed attempts (retried) in the players'"'"' output:'
for phase in "${phases[@]}"; do printf ' %s: %s;' "$phase" "${attempts_failed[$phase]}"; done
printf '\n'
for phase in "${phases[@]}"; do
    [[ $phase != *edges ]] || printf 'answers of the edges, %s: %s\n' "$phase" "${cache_answers[$phase]%; }"
done
if [ -n "$problems" ]; then
    printf '\nFAILED: players that did not end with the release:\n%s' "$problems" >&2
    exit 1
fi
