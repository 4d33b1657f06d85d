"""The end-to-end scenarios of the main window, one ctest test each (label e2e)."""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, main, poll  # noqa: E402

NO_SESSION = "Es ist noch keine Sitzung vorhanden."


def welcome_window(session):
    session.start()
    width, height = session.window_geometry()
    check(width >= 1240 and height >= 820, "window is %dx%d" % (width, height))
    check(session.wait_for("Fotos auswählen", "push button") is not None, "welcome placeholder not readable")
    check(session.find("Sitzung laden", "push button") is not None, "no \"Sitzung laden\"")


def save_without_session(session):
    session.start()
    session.key("ctrl+s")
    check(session.wait_for(NO_SESSION) is not None, "the alert did not appear")
    session.key("Escape")
    check(session.wait_gone(NO_SESSION), "the alert stayed after Escape")
    session.key("ctrl+s")
    check(session.wait_for(NO_SESSION) is not None, "the alert did not appear a second time")


def second_instance(session):
    first = session.start()
    second = subprocess.Popen([session.executable], env=session.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
    session.processes.append(second)
    status = session.wait_exit(second, 5)
    check(status == 0, "the second start ended with %r: %s" % (status, session.output_of(second)))
    check(first.poll() is None, "the first instance ended")


def quits_on_sigterm(session):
    app = session.start()
    app.send_signal(signal.SIGTERM)
    status = session.wait_exit(app, 4)
    check(status is not None, "still running 4 s after SIGTERM")
    check(status == 0, "ended with %r: %s" % (status, session.output_of(app)))


def quits_on_close_request(session):
    app = session.start()
    session.close_window()
    status = session.wait_exit(app, 10)
    check(status == 0, "after the close request: %r %s" % (status, session.output_of(app)))


def quits_on_ctrl_q(session):
    app = session.start()
    session.key("ctrl+q")
    status = session.wait_exit(app, 10)
    check(status == 0, "after Strg+Q: %r %s" % (status, session.output_of(app)))


def exits_without_leaks(session):
    # Qt Quick's software renderer: Mesa's driver is unloaded before the leak check runs, so its
    # allocations cannot be told apart from ours; without it every leak at exit is ours.
    app = session.start({"QT_QUICK_BACKEND": "software", "ASAN_OPTIONS": "detect_leaks=1"})
    session.key("ctrl+s")
    check(session.wait_for(NO_SESSION) is not None, "the alert did not appear")
    session.key("Escape")
    session.key("ctrl+q")
    status = session.wait_exit(app, 10)
    check(status == 0, "after Strg+Q: %r %s" % (status, session.output_of(app)))


def scaled_start(session):
    session.start({"QT_SCALE_FACTOR": "1.5"})
    check(session.wait_for("Fotos auswählen", "push button") is not None, "welcome placeholder not readable")


# --- Review screen ---
def _journal_events(session):
    """Every journal line of every session under the private data folder, in file order."""
    events = []
    for folder, _, files in os.walk(session.env["XDG_DATA_HOME"]):
        for name in sorted(files):
            if name.endswith(".events.jsonl"):
                with open(os.path.join(folder, name), encoding="utf-8") as journal:
                    events += [json.loads(line) for line in journal if line.strip()]
    return events


def _decisions(session):
    return [event for event in _journal_events(session) if event.get("kind") == "decision"]


def _press(session, name, by_keyboard):
    """Activates a button by a click, or by Tab until it has the focus and Space."""
    if not by_keyboard:
        session.click(name, "push button")
        return
    check(session.wait_for(name, "push button") is not None, "no button " + name)
    for _ in range(12):
        session.key("Tab")
        button = session.find(name, "push button")
        if button is not None and button.getState().contains(session.atspi.STATE_FOCUSED):
            session.key("space")
            return
    check(False, "Tab never reached " + name)


def _wait_gate(session):
    """Until the input-guard pill is gone: the preview is ready and no save is running."""
    session.wait_gone("Nächstes Foto wird geladen", timeout=15)
    session.wait_gone("Entscheidung wird gesichert", timeout=15)


def _press_until(session, key, text):
    """Presses `key` until `text` appears: a key that meets the input guard (the next preview
    still on its way, a save running) is refused, and then the guard is waited for."""
    for _ in range(3):
        session.key(key)
        if session.wait_for(text, timeout=6) is not None:
            return
        _wait_gate(session)
    check(False, "%s never led to %s" % (key, text))


def _reach_review(session, fixture, extra_env=None, by_keyboard=False):
    tool = os.path.join(os.path.dirname(session.executable), "tests", "review_fixture")
    subprocess.run([tool, fixture], check=True, env=session.env)
    app = session.start(extra_env)
    _press(session, "Fotos auswählen", by_keyboard)
    # The folder dialog (xdotool's title pattern does not match the umlaut, so it is found by its
    # first word): its name field has the focus; the folder is typed and confirmed.
    main_window = session.window_id()
    dialogs = poll(lambda: [w for w in session._xdotool("search", "--onlyvisible", "--name", "^Fotos").split()
                            if w != main_window])
    check(dialogs, "no folder dialog")
    session._xdotool("windowfocus", "--sync", dialogs[0])
    session._xdotool("key", "--clearmodifiers", "ctrl+a")
    session._xdotool("type", "--delay", "5", fixture)
    session._xdotool("key", "--clearmodifiers", "Return")
    _press(session, "Sicher kopieren", by_keyboard)
    _press(session, "Auswahl starten", by_keyboard)
    check(session.wait_for("Motiv 1 von 8", timeout=20) is not None, "the review did not start")
    return app


def review_decisions(session):
    fixture = os.path.join(session.env["HOME"], "Pictures", "Ausflug")
    _reach_review(session, fixture)
    check(session.wait_for("Behalten: 0") is not None, "no keep count")
    for number, key in enumerate(("Up", "Right", "Down"), start=1):
        _press_until(session, key, "Motiv %d von 8" % (number + 1))
        check(poll(lambda: len(_decisions(session)) == number), "journal lines after %s: %r" % (key, _decisions(session)))
    first = _decisions(session)[0]
    check(sorted(os.path.basename(p) for p in first["sourcePaths"]) == ["IMG_100.DNG", "IMG_100.JPG"],
          "the first decision's files: %r" % first["sourcePaths"])
    check(session.find("Behalten: 1") is not None, "the keep count did not change")
    # The third pair's JPEG is damaged: its RAW's preview is shown and the motif was decided above.
    _press_until(session, "Left", "Motiv 3 von 8")
    # The undo is a decision line without a decision, for the same files.
    check(poll(lambda: len(_decisions(session)) == 4 and _decisions(session)[-1].get("decision") is None),
          "no undo line: %r" % _decisions(session)[-1:])
    check(session.wait_for("Aussortiert: 0") is not None, "the undone delete still counts")
    # To the damaged single file, the last motif: no preview, and it can still be decided.
    for number in range(4, 9):
        _press_until(session, "Up", "Motiv %d von 8" % number)
    check(session.wait_for("Keine Vorschau verfügbar") is not None, "the damaged file shows no failure state")
    _press_until(session, "Up", "Prüfen")
    check(session.wait_for("Auswahl prüfen", "frame", timeout=5) is not None, "no audit window")


def review_scaled(session):
    fixture = os.path.join(session.env["HOME"], "Pictures", "Ausflug")
    # At scale 2 the accessible extents are not where a click lands: the keyboard leads there.
    _reach_review(session, fixture, {"QT_SCALE_FACTOR": "2"}, by_keyboard=True)
    _press_until(session, "Up", "Motiv 2 von 8")
    check(poll(lambda: len(_decisions(session)) == 1), "no journal line at scale 2")


SCENARIOS = {
    "welcome_window": welcome_window,
    "save_without_session": save_without_session,
    "second_instance": second_instance,
    "quits_on_sigterm": quits_on_sigterm,
    "quits_on_close_request": quits_on_close_request,
    "quits_on_ctrl_q": quits_on_ctrl_q,
    "exits_without_leaks": exits_without_leaks,
    "scaled_start": scaled_start,
    "review_decisions": review_decisions,
    "review_scaled": review_scaled,
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
