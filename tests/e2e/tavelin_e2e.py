"""The end-to-end scenarios of the main window, one ctest test each (label e2e)."""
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


# --- The run screens: a trash transaction a saved session carries, committed or deferred. ---

def _driver(session):
    return os.path.join(os.path.dirname(os.path.abspath(session.executable)), "tests", "review_driver")


def _stage_trash_session(session):
    """Three JPEG + RAW pairs decided keep, maybe and delete, run in organize-and-trash mode up to the
    staged safety copies and deferred, by the test driver in the application's session folder."""
    photos = os.path.join(session.root, "photos", "Hochzeit")
    os.makedirs(photos)
    for index in (1, 2, 3):
        for extension, size in (("JPG", 3000), ("CR2", 7000)):
            with open(os.path.join(photos, "IMG_%d.%s" % (index, extension)), "wb") as handle:
                handle.write(bytes([index]) * size)
    script = os.path.join(session.root, "script.txt")
    with open(script, "w") as handle:
        handle.write("keep\nmaybe\ndelete\ntrash-run\ndefer\n")
    scratch = os.path.join(session.root, "tmp")
    os.makedirs(scratch, exist_ok=True)
    env = dict(session.env, TMPDIR=scratch, QT_QPA_PLATFORM="offscreen")
    sessions = os.path.join(session.env["XDG_DATA_HOME"], "Tavelin", "Sessions")
    run = subprocess.run([_driver(session), "--session-dir", sessions, "--folder", photos, "--mode",
                          "organizeAndTrash", "--script", script], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=120)
    output = run.stdout.decode(errors="replace")
    check(run.returncode == 0, "the driver failed: " + output)
    check("STAGED trashConfirmation 2" in output, "not staged: " + output)
    check("DEFERRED welcome" in output, "not deferred: " + output)
    return photos


def _find_prefix(session, prefix):
    try:
        desktop = session.atspi.Registry.getDesktop(0)
    except Exception:
        return None
    for node in session._walk(desktop):
        try:
            if node.name and node.name.startswith(prefix):
                return node
        except Exception:
            continue
    return None


def _snapshot(session):
    import json
    folder = os.path.join(session.env["XDG_DATA_HOME"], "Tavelin", "Sessions")
    names = [name for name in os.listdir(folder) if name.endswith(".session.json")]
    check(len(names) == 1, "sessions: %r" % names)
    with open(os.path.join(folder, names[0]), encoding="utf-8") as handle:
        return json.load(handle)


def _scroll_to_end(session):
    """The screen is taller than the window: wheel down over its middle, as a person would."""
    width, height = session.window_geometry()
    window = session.window_id()
    session._xdotool("mousemove", "--sync", "--window", window, str(width // 2), str(height // 2))
    session._xdotool("click", "--repeat", "15", "--delay", "30", "5")
    time.sleep(0.5)


def _names(session):
    names = []
    for node in session._walk(session.atspi.Registry.getDesktop(0)):
        try:
            if node.name:
                names.append(node.name)
        except Exception:
            continue
    return names


def _state(session, element, name):
    return element.getState().contains(getattr(session.atspi, name))


def _open_trash_confirmation(session):
    session.start()
    session.click("Fortsetzen", "push button")
    check(session.wait_for("Sicherheitskopien sind bereit.", timeout=20) is not None,
          "the trash confirmation did not open")


def trash_commit_of_a_saved_session(session):
    photos = _stage_trash_session(session)
    _open_trash_confirmation(session)
    check(poll(lambda: _find_prefix(session, "2 Dateien \u00b7 "), 10) is not None, "no \"Verifiziert\" row")
    check(_find_prefix(session, "2 Dateien \u00b7 ").name.endswith(" \u00b7 SHA-256"), "row without SHA-256")
    consent = session.wait_for(CONSENT, "check box")
    check(consent is not None, "no consent box")
    check(not _state(session, consent, "STATE_CHECKED"), "the box starts ticked")
    # Qt 6.4 does not tell accessibility that a button is disabled: a click shows it.
    _scroll_to_end(session)
    session.click("Jetzt in den Papierkorb", "push button")
    time.sleep(1)
    check(session.find("Sicherheitskopien sind bereit.") is not None, "the commit started before the tick")
    check(not os.path.exists(os.path.join(session.env["XDG_DATA_HOME"], "Trash", "files", "IMG_3.JPG")),
          "trashed before the tick")
    session.click(CONSENT, "check box")
    check(poll(lambda: _state(session, session.find(CONSENT, "check box"), "STATE_CHECKED"), 10),
          "the box did not tick")
    session.click("Jetzt in den Papierkorb", "push button")
    check(session.wait_for("Papierkorb: 2", timeout=30) is not None,
          "the completed screen shows no 2 trashed: %r" % _names(session))
    trash = os.path.join(session.env["XDG_DATA_HOME"], "Trash")
    trashed = sorted(os.listdir(os.path.join(trash, "files")))
    check(trashed == ["IMG_3.CR2", "IMG_3.JPG"], "trash holds %r" % trashed)
    for name in trashed:
        check(os.path.exists(os.path.join(trash, "info", name + ".trashinfo")), "no trashinfo for " + name)
    # Organize and trash moved the kept pairs into the result folder before staging.
    check(not [name for name in os.listdir(photos) if name.startswith("IMG_3.")],
          "discarded originals left: %r" % os.listdir(photos))
    staged = [path for path, _, files in os.walk(os.path.join(session.root, "tmp")) if "Sicherheitsablage" in path
              and files]
    check(not staged, "safety copies left in %r" % staged)
    check(poll(lambda: _snapshot(session).get("status") == "completed", 10), "the session is not saved completed")


def trash_deferred_again(session):
    _stage_trash_session(session)
    _open_trash_confirmation(session)
    _scroll_to_end(session)
    session.click("Später entscheiden", "push button")
    check(session.wait_for("Fortsetzen", "push button", timeout=20) is not None, "no resume offer after deferring")
    for app in list(session.apps):
        app.send_signal(signal.SIGTERM)
        check(session.wait_exit(app, 10) == 0, "did not quit")
    _open_trash_confirmation(session)
    check(session.find("Jetzt in den Papierkorb", "push button") is not None, "no commit button")
    states = {entry.get("state") for entry in _snapshot(session)["trashPreparation"]["entries"]}
    check(states == {"deferred"}, "entries are %r" % states)


CONSENT = ("Ich habe geprüft, welcher Modus und welche Volumes verwendet werden, und möchte die Originale jetzt "
           "in den Papierkorb verschieben.")


SCENARIOS = {
    "welcome_window": welcome_window,
    "save_without_session": save_without_session,
    "second_instance": second_instance,
    "quits_on_sigterm": quits_on_sigterm,
    "quits_on_close_request": quits_on_close_request,
    "quits_on_ctrl_q": quits_on_ctrl_q,
    "exits_without_leaks": exits_without_leaks,
    "scaled_start": scaled_start,
    "trash_commit_of_a_saved_session": trash_commit_of_a_saved_session,
    "trash_deferred_again": trash_deferred_again,
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
