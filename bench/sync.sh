#!/usr/bin/env bash
# Measures qel_sync against curl and sha1sum, side by side in one run, on a real nginx with TLS on 127.0.0.1:
#   1. one file of 1 GiB from nothing               vs curl -o (and curl -o plus sha1sum of the result)
#   2. 5,000 files of 4 KiB from nothing             vs one curl given all the addresses (keep-alive)
#   3. 2,000 files of 4 KiB and one of 64 MiB         vs the same
#   4. a game's tree: 8,000 files of 1 KiB to 128 KiB (most of them small, as pictures and scripts are) in
#      nested folders, about 190 MB                  vs the same
#   5. the whole tree when already current           vs sha1sum -c over the same files
#   6. peak memory during 1 (and, with --4gib, for a file of 4 GiB)
#   7. qel_manifest over the whole tree              vs sha1sum over the same files
# Every case runs once per round, the programs in turn, so that all of them meet the same machine; the
# medians of the rounds and their ratios are printed. The receiving side is written where a player's is:
# with --ext4 (root only) on a journaled ext4 file system in an image on a loop device, since a flush costs
# a journal commit there, which a disk without a journal (this build machine's) does not pay.
# QEL_SYNC: the qel_sync to measure (default: the release build's). QEL_SYNC_BEFORE: another one, measured in
# the same rounds, to compare a change with what came before it.
# Usage: bench/sync.sh [--runs N] [--4gib] [--ext4]     (work folder: $BENCH_DIR, default /var/tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/local_server.sh
. bench/ext4_disk.sh

runs=5
with_4gib=no
on_ext4=no
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --4gib) with_4gib=yes; shift ;;
        --ext4) on_ext4=yes; shift ;;
        *) echo "usage: bench/sync.sh [--runs N] [--4gib] [--ext4]" >&2; exit 2 ;;
    esac
done

ensure_packages "${BUILD_PACKAGES[@]}" nginx-light openssl curl time bc e2fsprogs
cmake --preset release >/dev/null
cmake --build --preset release --target qel_sync qel_manifest >/dev/null
qel_sync=${QEL_SYNC:-$PWD/build/release/tools/qel_sync}
qel_before=${QEL_SYNC_BEFORE:-}
qel_manifest=$PWD/build/release/tools/qel_manifest

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/qel-bench.XXXXXX")
disk=$work/disk # the receiving side
cleanup() {
    stop_nginx
    unmount_ext4_image "$disk"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$disk"
[ "$on_ext4" = yes ] && mount_ext4_image "$disk"
make_certificates "$work/tls"
ca=$work/tls/ca.pem
www=$work/www
tree=$www/tree

echo "Making the trees: 1 GiB in one file; 5,000 files of 4 KiB; 2,000 of 4 KiB and one of 64 MiB; a game's..."
mkdir -p "$tree/big" "$tree/mixed" "$www/qel"
head -c 1G /dev/urandom >"$tree/big/big.bin"
for d in $(seq 0 49); do
    mkdir -p "$tree/small/d$d"
    for f in $(seq 0 99); do head -c 4096 /dev/urandom >"$tree/small/d$d/f$f.bin"; done
done
for d in $(seq 0 19); do
    mkdir -p "$tree/mixed/d$d"
    for f in $(seq 0 99); do head -c 4096 /dev/urandom >"$tree/mixed/d$d/f$f.bin"; done
done
head -c 64M /dev/urandom >"$tree/mixed/big.bin"
# Sizes spread evenly over their logarithm, 1 KiB to 128 KiB: most files small, a few large.
awk 'BEGIN { srand(7); for (i = 0; i < 8000; i++) {
        top = substr("DTSM", i % 4 + 1, 1); mid = int(i / 4) % 25; low = int(i / 100) % 4
        printf "%s/%s%02d/%s%d/f%04d.dat %d\n", (top == "D" ? "Data" : top == "T" ? "Textures" : top == "S" ? "Scripts" : "Models"),
            tolower(top), mid, "l", low, i, int(1024 * exp(rand() * log(128)))
    } }' | while read -r file size; do
    mkdir -p "$tree/game/$(dirname "$file")"
    head -c "$size" /dev/urandom >"$tree/game/$file"
done
echo "  the game's tree: $(find "$tree/game" -type f | wc -l) files, $(du -sm --apparent-size "$tree/game" | cut -f1) MB"
start_nginx "$work/tls" "$www"
url=https://127.0.0.1:$NGINX_PORT
for set in big small mixed game; do
    "$qel_manifest" --base-url "$url/tree/$set/" -o "$www/qel/$set.json" "$tree/$set"
    (cd "$tree/$set" && find . -type f | sort | while read -r f; do
        printf 'url = "%s/tree/%s/%s"\noutput = "%s/curl-%s/%s"\n' "$url" "$set" "${f#./}" "$disk" "$set" "${f#./}"
    done) >"$work/curl-$set.cfg"
done
"$qel_manifest" --base-url "$url/tree/" -o "$www/qel/all.json" "$tree"
(cd "$tree" && find . -type f -print0 | xargs -0 sha1sum) >"$work/tree.sha1"

seconds() { # command...: its wall-clock time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# sync_into PROGRAM SET FOLDER: one run of a qel_sync from nothing.
sync_into() { rm -rf "$3"; "$1" --manifest-url "$url/qel/$2.json" --ca-file "$ca" "$3"; }
curl_set() { rm -rf "$disk/curl-$1"; curl -s --cacert "$ca" --create-dirs -K "$work/curl-$1.cfg"; }
curl_big() { rm -f "$disk/curl.bin"; curl -s --cacert "$ca" -o "$disk/curl.bin" "$url/tree/big/big.bin"; }
curl_then_sha1sum() { curl_big && sha1sum "$disk/curl.bin"; }
# Each set's own writes reach the disk before the next case starts, so that no case pays for another's.
settle() { sync; }

programs=(qel)
[ -n "$qel_before" ] && programs+=(before)
program_path() { if [ "$1" = qel ]; then echo "$qel_sync"; else echo "$qel_before"; fi; }

declare -A samples
for run in $(seq "$runs"); do
    echo "Round $run of $runs..."
    samples[curl_big]+="$(seconds curl_big) "; settle
    samples[curl_sha1]+="$(seconds curl_then_sha1sum) "; rm -f "$disk/curl.bin"; settle
    for set in small mixed game; do
        samples[curl_$set]+="$(seconds curl_set "$set") "; rm -rf "$disk/curl-$set"; settle
    done
    for program in "${programs[@]}"; do
        path=$(program_path "$program")
        samples[${program}_big]+="$(seconds sync_into "$path" big "$disk/game-big") "; rm -rf "$disk/game-big"; settle
        for set in small mixed game; do
            samples[${program}_$set]+="$(seconds sync_into "$path" "$set" "$disk/game-$set") "
            rm -rf "$disk/game-$set"; settle
        done
    done
    # The current tree: every set in place, then checked again.
    sync_into "$qel_sync" all "$disk/game" >/dev/null; settle
    samples[sha1sum_c]+="$(cd "$disk/game" && seconds sha1sum -c --quiet "$work/tree.sha1") "
    for program in "${programs[@]}"; do
        samples[${program}_current]+="$(seconds "$(program_path "$program")" --manifest-url "$url/qel/all.json" --ca-file "$ca" "$disk/game") "
    done
    rm -rf "$disk/game"; settle
    samples[sha1sum_tree]+="$(cd "$tree" && seconds sh -c 'find . -type f -print0 | xargs -0 sha1sum') "
    samples[qel_manifest]+="$(seconds "$qel_manifest" --base-url "$url/tree/" "$tree") "
done

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
qel_peak=$(peak_kib "$qel_sync" --manifest-url "$url/qel/big.json" --ca-file "$ca" "$disk/game-big")
rm -rf "$disk/game-big"
curl_peak=$(peak_kib curl -s --cacert "$ca" -o "$disk/curl.bin" "$url/tree/big/big.bin")
rm -f "$disk/curl.bin"

med() { tr ' ' '\n' <<<"${samples[$1]}" | grep . | median; }
ratio() { echo "$(med "$1") / $(med "$2")" | bc -l; }
printf '\n%-40s %10s' "median of $runs rounds, seconds" qel
[ -n "$qel_before" ] && printf ' %10s' before
printf ' %10s\n' anchor
row() { # NAME CASE ANCHOR
    printf '%-40s %10.3f' "$1" "$(med "qel_$2")"
    [ -n "$qel_before" ] && printf ' %10.3f' "$(med "before_$2")"
    printf ' %10.3f\n' "$(med "$3")"
}
row "1 GiB from nothing (curl -o)" big curl_big
row "5,000 x 4 KiB from nothing (curl -K)" small curl_small
row "2,000 x 4 KiB + 64 MiB (curl -K)" mixed curl_mixed
row "a game's tree, 8,000 files (curl -K)" game curl_game
row "the tree, current (sha1sum -c)" current sha1sum_c
printf '%-40s %10.3f %21.3f\n' "qel_manifest (sha1sum over the tree)" "$(med qel_manifest)" "$(med sha1sum_tree)"

printf '\n%-52s %8s' "ratio to the anchor" qel
[ -n "$qel_before" ] && printf ' %8s' before
printf ' %8s\n' goal
ratio_row() { # NAME CASE ANCHOR GOAL
    printf '%-52s %8.2f' "$1" "$(ratio "qel_$2" "$3")"
    [ -n "$qel_before" ] && printf ' %8.2f' "$(ratio "before_$2" "$3")"
    printf ' %8s\n' "$4"
}
ratio_row "1. 1 GiB from nothing, verified / curl -o" big curl_big 1.0
printf '%-52s %8.2f\n' "   (curl -o plus sha1sum / curl -o)" "$(ratio curl_sha1 curl_big)"
ratio_row "2. 5,000 x 4 KiB from nothing / one curl" small curl_small 0.8
ratio_row "3. 2,000 x 4 KiB + 64 MiB / one curl" mixed curl_mixed 0.8
ratio_row "4. a game's tree / one curl" game curl_game ""
ratio_row "5. current tree / sha1sum -c" current sha1sum_c 0.7
printf '%-52s %8.1f %8d\n' "6. peak memory during 1, MiB (curl: $((curl_peak / 1024)) MiB)" "$(echo "$qel_peak / 1024" | bc -l)" 24
printf '%-52s %8.2f %8s\n' "7. qel_manifest / sha1sum over the same tree" "$(ratio qel_manifest sha1sum_tree)" "~1"

if [ "$with_4gib" = yes ]; then
    echo "A file of 4 GiB..."
    mkdir -p "$tree/huge"
    head -c 4G /dev/urandom >"$tree/huge/huge.bin"
    "$qel_manifest" --base-url "$url/tree/huge/" -o "$www/qel/huge.json" "$tree/huge"
    huge_peak=$(peak_kib "$qel_sync" --manifest-url "$url/qel/huge.json" --ca-file "$ca" "$disk/game-huge")
    printf '%-52s %8.1f %8d\n' "6. peak memory for 4 GiB, MiB" "$(echo "$huge_peak / 1024" | bc -l)" 24
    rm -rf "$tree/huge" "$disk/game-huge"
fi
