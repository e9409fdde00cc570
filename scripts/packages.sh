# Sourced by the scripts: installs the Debian 12 packages that are missing, and only those.

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ensure_packages NAME...
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

BUILD_PACKAGES=(cmake g++ ninja-build pkg-config qt6-base-dev qt6-translations-l10n libcurl4-openssl-dev
    libssl-dev libsodium-dev nlohmann-json3-dev ca-certificates dpkg-dev)
# minisign signs the manifests of the tests, as an operator signs a real one; strace makes the system calls
# of qel_publish fail, or kills it at one, and shows what it and qel_sync flushed and renamed in which
# order. The window through AT-SPI (tests/app/atspi_test.sh): the AT-SPI bus, a private D-Bus session,
# libatspi's Python binding for the client, a window manager, xdotool for the keys, xdpyinfo and xprop.
TEST_PACKAGES=(libgtest-dev libgmock-dev libcpp-httplib-dev nginx-light openssl minisign strace xvfb xauth
    desktop-file-utils libglib2.0-bin locales clang libclang-rt-14-dev clang-tidy
    at-spi2-core dbus-daemon dbus-bin python3 python3-gi gir1.2-atspi-2.0 openbox xdotool x11-utils)
# The checks of the Debian package (tests/package/check_deb.sh): Debian's package checker, the AppStream
# validator, man and its index, the desktop entry's validator, and an X server with a tool that reads the
# window's properties.
PACKAGE_CHECK_PACKAGES=(lintian appstream man-db desktop-file-utils xvfb xauth x11-utils)
# scripts/screenshot: a window manager for the frame, X tools to find and drive the window, ImageMagick to
# capture it, and a font.
SCREENSHOT_PACKAGES=(openbox x11-utils xdotool imagemagick fonts-dejavu-core)
