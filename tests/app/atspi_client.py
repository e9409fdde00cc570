#!/usr/bin/python3
"""What a screen reader meets in the launcher's window, read through AT-SPI (libatspi).

Usage: atspi_client.py PID. Checks the names, roles and descriptions of the window's controls and the
Tab order; then starts a sync with Enter on "Stáhnout / aktualizovat", counts what assistive technology
is told until the "Hotovo" box, closes the box, and checks where the focus went. Exits non-zero on any
failed check.
"""

import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TITLE = "QeL Orvandel CZ/SK 2.4.1c Launcher / Updater"
BUTTONS = ["Procházet...", "Stáhnout / aktualizovat", "Spustit hru!", "Vytvořit zástupce na ploše",
           "Vytvořit účet"]
TAB_ORDER = ["Složka s QeL klientem:"] + BUTTONS + ["Složka s QeL klientem:"]
RETRY_MARK = " – zkusím znovu za "
DONE_STATUS = "Hotovo. Hra je stažená/aktualizovaná."
# What the window tells at most: three changing texts (the status line, the label, the bar's
# description), each once a tell, a tell every 500 ms and at once at the start, a retry and the end.
TELLS_PER_SECOND = 2
CHANGING_TEXTS = 3
AT_ONCE_TELLS = 4

failures = []


def check(condition, what):
    print(("ok: " if condition else "FAILED: ") + what, flush=True)
    if not condition:
        failures.append(what)


def pump_until(condition, seconds):
    """Dispatches AT-SPI events until condition() holds or the time is up; returns condition()."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        if condition():
            return True
        time.sleep(0.01)
    return condition()


def walk(node):
    yield node
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            yield from walk(child)


def find_application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def described(node):
    return (node.get_role_name(), node.get_name())


def main():
    pid = int(sys.argv[1])
    Atspi.init()
    app = None

    def found():
        nonlocal app
        app = find_application(pid)
        return app is not None and any(w.get_name() == TITLE for w in walk(app))

    check(pump_until(found, 30), "the window shows up on the accessibility bus")
    if failures:
        return 1
    window = next(w for w in walk(app) if w.get_name() == TITLE)
    nodes = list(walk(window))
    check(window.get_role_name() == "frame", "the window is a frame named by its title")
    entries = [n for n in nodes if n.get_role_name() == "text"]
    check([n.get_name() for n in entries] == ["Složka s QeL klientem:"],
          "one entry, named by its caption: %s" % [described(n) for n in entries])
    buttons = [n.get_name() for n in nodes if n.get_role_name() == "push button"]
    check(buttons == BUTTONS, "five push buttons in reading order: %s" % buttons)
    bars = [n for n in nodes if n.get_role_name() == "progress bar"]
    check(len(bars) == 1 and bars[0].get_name() == "Průběh stahování", "one progress bar, named")
    bar = bars[0]
    check(bar.get_description() == "Staženo 0 B z 0 B", "the bar's description: %r" % bar.get_description())
    labels = [n.get_name() for n in nodes if n.get_role_name() == "label"]
    check(labels == ["Složka s QeL klientem:", "0 / 0 MB", "Připraveno."], "the labels: %s" % labels)

    # Who has the focus, as focus events tell it.
    focused = []

    def on_focus(event):
        if event.detail1 == 1:
            focused.append(described(event.source))

    focus_listener = Atspi.EventListener.new(on_focus)
    focus_listener.register("object:state-changed:focused")

    def press(key):
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)

    entry = entries[0]
    entry.grab_focus()

    def entry_focused():
        entry.clear_cache()
        return entry.get_state_set().contains(Atspi.StateType.FOCUSED)

    check(pump_until(entry_focused, 10), "the entry takes the focus")
    for name in TAB_ORDER[1:]:
        count = len(focused)
        press("Tab")
        pump_until(lambda: len(focused) > count, 10)
        check(focused[-1][1] == name, "Tab goes on to %r (it went to %r)" % (name, focused[-1]))
    press("Tab")
    press("Tab")
    check(pump_until(lambda: focused[-1] == ("push button", BUTTONS[1]), 10),
          "the focus on %r" % BUTTONS[1])

    # Everything the window tells during one run: name and description changes, with their time.
    told = []
    started = time.monotonic()

    def on_change(event):
        source = event.source
        Atspi.Accessible.clear_cache(source)
        text = source.get_description() if event.type.endswith("description") else source.get_name()
        told.append((time.monotonic() - started, event.type, source.get_role_name(), text))

    change_listener = Atspi.EventListener.new(on_change)
    change_listener.register("object:property-change:accessible-name")
    change_listener.register("object:property-change:accessible-description")
    values = []
    value_listener = Atspi.EventListener.new(lambda event: values.append(time.monotonic()))
    value_listener.register("object:property-change:accessible-value")

    press("Return")
    check(pump_until(lambda: focused[-1][0] == "progress bar", 10),
          "Enter starts the sync and the focus waits on the bar: %s" % (focused[-1],))

    def box():
        for node in walk(app):
            if node.get_name() == "Hotovo" and node.get_role_name() in ("dialog", "alert"):
                return node
        return None

    check(pump_until(lambda: box() is not None, 120), "the run ends with the Hotovo box")
    run_seconds = time.monotonic() - started
    pump_until(lambda: False, 0.3)
    hotovo = box()
    if hotovo is not None:
        ok = next(n for n in walk(hotovo) if n.get_role_name() == "push button")
        ok.get_action_iface().do_action(0)
        check(pump_until(lambda: focused[-1] == ("push button", "Spustit hru!"), 10),
              "after the box the focus is on 'Spustit hru!': %s" % (focused[-1],))

    for event in told:
        print("told: %5.2f s %s %s %r" % event, flush=True)
    statuses = [text for _, kind, role, text in told if role == "label" and kind.endswith("name")]
    check("Připravuji stahování..." in statuses, "the start is told")
    check(any(RETRY_MARK in text for text in statuses), "the retry is told")
    check(DONE_STATUS in statuses, "the end is told")
    descriptions = [text for _, kind, _, text in told if kind.endswith("description")]
    check(descriptions and descriptions[-1].startswith("Staženo ") and
          descriptions[-1].split(" z ")[0][len("Staženo "):] == descriptions[-1].split(" z ")[1],
          "the bar's last description gives the whole total done: %r" % descriptions[-1:])
    during = [t for t, _, _, _ in told if t <= run_seconds]
    most = CHANGING_TEXTS * (TELLS_PER_SECOND * run_seconds + 1 + AT_ONCE_TELLS)
    busiest = max((sum(1 for u in during if t <= u < t + 1) for t in during), default=0)
    print("run: %.1f s, %d name and description changes (at most %.0f allowed), at most %d in one second; "
          "%d value changes of the bar" % (run_seconds, len(during), most, busiest, len(values)), flush=True)
    check(len(during) <= most, "few changes over the run")
    check(busiest <= CHANGING_TEXTS * (TELLS_PER_SECOND + AT_ONCE_TELLS), "few changes in any one second")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
