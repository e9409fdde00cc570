#!/usr/bin/env bash
# The window as a screen reader meets it: an X server (Xvfb) with a window manager (openbox, which hands the
# keyboard back to the window when a box closes, as a desktop does), a private D-Bus session with the AT-SPI bus
# of at-spi2-core, the window with Qt's AT-SPI bridge switched on, and a client through libatspi
# (atspi_client.py) that reads the controls, presses keys with xdotool and counts the events of one run.
# Usage: atspi_test.sh ATSPI_WINDOW_PROGRAM SOURCE_DIR
set -euo pipefail
window_program=$1
source_dir=$2

for tool in Xvfb xdpyinfo xprop xdotool openbox dbus-run-session dbus-send /usr/libexec/at-spi-bus-launcher /usr/bin/python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is missing (scripts/packages.sh lists the packages)"
        exit 77
    fi
done
if ! /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
    echo "skipped: libatspi's Python binding is missing (gir1.2-atspi-2.0, python3-gi)"
    exit 77
fi

. "$source_dir/scripts/local_server.sh"
start_xvfb 1024x768
openbox >/dev/null 2>&1 &
openbox_pid=$!
trap 'kill "$openbox_pid" "$XVFB_PID" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

# In the private session: the AT-SPI bus, then the window, then the client; each stopped by its id.
export WINDOW_PROGRAM=$window_program SOURCE_DIR=$source_dir
dbus-run-session -- bash -c '
    set -u
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    bus_launcher=$!
    for _ in $(seq 100); do
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
            >/dev/null 2>&1 && break
        sleep 0.1
    done
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$WINDOW_PROGRAM" &
    window=$!
    /usr/bin/python3 "$SOURCE_DIR/tests/app/atspi_client.py" "$window"
    status=$?
    kill "$window" "$bus_launcher" 2>/dev/null
    wait "$window" "$bus_launcher" 2>/dev/null
    exit $status
'
