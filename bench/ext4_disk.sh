# Sourced by the benchmarks: a receiving side where a flush costs what it costs on a player's disk. This
# build machine's own disk has no journal; a player's ext4 has one, and a flush there waits for a commit.

# mount_ext4_image FOLDER: a journaled ext4 file system of 8 GiB, in an image file beside FOLDER, mounted on
# a loop device at FOLDER. Root only.
mount_ext4_image() {
    local folder=$1
    if [ "$(id -u)" != 0 ]; then
        echo "a journaled ext4 image is mounted on a loop device: run the benchmark as root" >&2
        return 2
    fi
    mkdir -p "$folder"
    truncate -s 8G "$folder.img"
    mkfs.ext4 -q -F "$folder.img"
    mount -o loop "$folder.img" "$folder"
    echo "The receiving side: journaled ext4 on $(findmnt -n -o SOURCE "$folder")"
}

# unmount_ext4_image FOLDER: takes away what mount_ext4_image made, if anything.
unmount_ext4_image() {
    if mountpoint -q "$1"; then umount "$1"; fi
    rm -f "$1.img"
}
