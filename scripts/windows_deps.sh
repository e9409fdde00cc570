# Sourced by scripts/windows and scripts/test: what the Windows build needs and Debian has no MinGW build of,
# built from Debian's own source packages into a cache folder that later runs reuse:
#   $WINDOWS_PREFIX   nghttp2, libcurl (Schannel, HTTP and HTTPS only, HTTP/2), libsodium (static), GoogleTest,
#                     the JSON headers
#   $WINDOWS_QT       qtbase (Core, Gui, Widgets, the Windows platform plug-in), only for scripts/windows
# Each piece is built once; a stamp file beside it says it is complete.

WINDOWS_DEPS=$PWD/build/windows-deps # the presets "windows" and "windows-qt" look here
WINDOWS_PREFIX=$WINDOWS_DEPS/prefix
WINDOWS_QT=$WINDOWS_DEPS/qt
WINDOWS_SOURCES=$WINDOWS_DEPS/sources
WINDOWS_TOOLCHAIN=$PWD/cmake/mingw-w64.cmake
# autoconf, automake and libtool: Debian's libsodium source comes without its configure script.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine googletest dpkg-dev autoconf automake
    libtool)
# wine prints hints about a missing 32-bit part unless told to keep quiet.
export WINEDEBUG=-all

# Debian's source packages come from the same archive as the machine's packages: every apt source entry
# of this release is copied once more as a deb-src entry.
ensure_deb_src() {
    local sources=/etc/apt/sources.list.d/qel-deb-src.sources lines=/etc/apt/sources.list.d/qel-deb-src.list
    [ -f "$sources" ] || [ -f "$lines" ] && return 0
    local release stanzas one_line file
    release=$(. /etc/os-release && echo "$VERSION_CODENAME")
    # deb822 entries (blank-line separated stanzas) of this release, as they stand with Types: deb-src.
    stanzas=$(for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v release="$release" 'BEGIN { RS = ""; ORS = "\n\n" }
            /(^|\n)Types:[^\n]*deb/ && match($0, /(^|\n)Suites:[^\n]*/) {
                n = split(substr($0, RSTART, RLENGTH), words, /[ \t\n]+/)
                for (i = 1; i <= n; i++) if (words[i] == release || index(words[i], release "-") == 1) {
                    sub(/Types:[^\n]*/, "Types: deb-src"); print; break } }' "$file"
    done)
    # One-line entries of this release, with "deb" turned into "deb-src".
    one_line=$(for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk -v release="$release" '$1 == "deb" { for (i = 2; i <= NF; i++)
            if ($i == release || index($i, release "-") == 1) { $1 = "deb-src"; print; break } }' "$file"
    done)
    if [ -z "$stanzas$one_line" ]; then
        echo "No apt source entry of $release to copy as a deb-src entry" >&2
        return 1
    fi
    [ -z "$stanzas" ] || printf '%s\n' "$stanzas" | as_root tee "$sources" >/dev/null
    [ -z "$one_line" ] || printf '%s\n' "$one_line" | as_root tee "$lines" >/dev/null
    as_root apt-get update -qq
}

# fetch_source PACKAGE: unpacks Debian's source of PACKAGE (with Debian's patches) under $WINDOWS_SOURCES
# and prints its folder.
fetch_source() {
    local package=$1 folder
    folder=$(find "$WINDOWS_SOURCES/$package" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n 1)
    if [ -z "$folder" ]; then
        ensure_deb_src
        rm -rf "$WINDOWS_SOURCES/$package"
        mkdir -p "$WINDOWS_SOURCES/$package"
        (cd "$WINDOWS_SOURCES/$package" && apt-get source -qq "$package" >/dev/null 2>&1) ||
            { echo "apt-get source $package failed" >&2; return 1; }
        folder=$(find "$WINDOWS_SOURCES/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    fi
    echo "$folder"
}

# cross_cmake SOURCE BUILD PREFIX ARGS...: configures, builds and installs one CMake project for Windows.
cross_cmake() {
    local source=$1 build=$2 prefix=$3
    shift 3
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" \
        -DQEL_WINDOWS_PREFIX="$WINDOWS_PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" \
        >"$build.configure.log" 2>&1 || { tail -n 30 "$build.configure.log"; return 1; }
    cmake --build "$build" -j"$(nproc)" >"$build.build.log" 2>&1 || { tail -n 30 "$build.build.log"; return 1; }
    cmake --install "$build" >"$build.install.log" 2>&1 || { tail -n 30 "$build.install.log"; return 1; }
}

# timed NAME COMMAND...: runs COMMAND once (a stamp marks it done) and says how long it took.
timed() {
    local name=$1 stamp="$WINDOWS_DEPS/$1.done" start
    shift
    [ -f "$stamp" ] && return 0
    mkdir -p "$WINDOWS_DEPS/build"
    start=$(date +%s)
    echo "Building $name for Windows from Debian's source..."
    "$@" || return 1
    echo "$name: $(($(date +%s) - start)) s" | tee "$stamp"
}

build_nghttp2() {
    local source
    source=$(fetch_source nghttp2)
    # MinGW has both clock_gettime and GetTickCount64; nghttp2 1.52 then uses a helper it has left out
    # (undefined time_now_sec). Without clock_gettime it takes GetTickCount64, Windows' own clock.
    cross_cmake "$source" "$WINDOWS_DEPS/build/nghttp2" "$WINDOWS_PREFIX" \
        -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
        -DENABLE_PYTHON_BINDINGS=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=0
}

build_curl() {
    local source
    source=$(fetch_source curl)
    # Schannel for TLS and the system's certificate store; no default CA path of the build machine.
    # curl 7.88 offers HTTP/2 (ALPN) over Schannel only to MSVC builds; MinGW-w64 10 has the same SDK
    # declarations, so HAS_ALPN is set for it too.
    cross_cmake "$source" "$WINDOWS_DEPS/build/curl" "$WINDOWS_PREFIX" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=OFF -DHTTP_ONLY=ON \
        -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DENABLE_UNICODE=ON \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
        -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$WINDOWS_PREFIX/include" \
        -DNGHTTP2_LIBRARY="$WINDOWS_PREFIX/lib/libnghttp2.a" -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB -DHAS_ALPN=1"
}

# libsodium checks the manifest's signatures. Its own build (autotools), static only. Debian's source has no
# configure script: autoreconf makes it (its autogen.sh would fetch newer config.guess files from the
# network). No stack protector: with MinGW-w64 it needs libssp, which nothing else here links.
build_libsodium() {
    local source build=$WINDOWS_DEPS/build/libsodium
    source=$(fetch_source libsodium)
    [ -x "$source/configure" ] || (cd "$source" && autoreconf -if) >"$build.autoreconf.log" 2>&1 ||
        { tail -n 30 "$build.autoreconf.log"; return 1; }
    rm -rf "$build"
    mkdir -p "$build"
    (cd "$build" && "$source/configure" --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
        --prefix="$WINDOWS_PREFIX" --disable-shared --enable-static --disable-ssp) >"$build.configure.log" 2>&1 ||
        { tail -n 30 "$build.configure.log"; return 1; }
    make -C "$build" -j"$(nproc)" >"$build.build.log" 2>&1 || { tail -n 30 "$build.build.log"; return 1; }
    make -C "$build" install >"$build.install.log" 2>&1 || { tail -n 30 "$build.install.log"; return 1; }
}

build_gtest() {
    cross_cmake /usr/src/googletest "$WINDOWS_DEPS/build/gtest" "$WINDOWS_PREFIX" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# The JSON library is headers only: the host's copy serves, with its CMake package, under the prefix.
install_json_headers() {
    mkdir -p "$WINDOWS_PREFIX/include" "$WINDOWS_PREFIX/share/cmake"
    cp -r /usr/include/nlohmann "$WINDOWS_PREFIX/include/"
    cp -r /usr/share/cmake/nlohmann_json "$WINDOWS_PREFIX/share/cmake/"
}

build_qtbase() {
    local source
    source=$(fetch_source qt6-base)
    # Debian's source lacks the tablet input headers (removed for their licence): no tablet events.
    # direct2d stays on: Qt 6.4.2 builds its DirectWrite font database, which the Windows plug-in needs,
    # only with it. No pkg-config, so that nothing of the build machine's libraries leaks in.
    cross_cmake "$source" "$WINDOWS_DEPS/build/qtbase" "$WINDOWS_QT" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
        -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_vulkan=OFF -DFEATURE_direct2d=ON -DFEATURE_direct2d1_1=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_pkg_config=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_zstd=OFF -DFEATURE_openssl=OFF
}

# The Qt-free Windows build: libcurl with nghttp2, libsodium, GoogleTest, the JSON headers.
build_windows_deps() {
    ensure_packages "${WINDOWS_PACKAGES[@]}"
    mkdir -p "$WINDOWS_PREFIX" "$WINDOWS_SOURCES"
    timed nghttp2 build_nghttp2
    timed curl build_curl
    timed libsodium build_libsodium
    timed gtest build_gtest
    timed json install_json_headers
}

windows_qt_built() {
    [ -f "$WINDOWS_DEPS/qtbase.done" ]
}

# The wine prefix of the tests and of scripts/windows; wine makes it at its first start (about 15 s), which
# must not happen in two test programs at once.
export WINEPREFIX=$PWD/build/windows-wine
prepare_wine() {
    wine cmd /c exit >/dev/null 2>&1
}
