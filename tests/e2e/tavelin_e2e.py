"""The end-to-end scenarios of the main window, one ctest test each (label e2e)."""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import FIRST_SCREEN_BUTTON, OtherWindow, check, main, poll  # noqa: E402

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
    main_window = int(session.window_id())
    frame = session.find("Tavelin", "frame")
    # Another program's window lies over Tavelin's, which is not active: nothing has given it the focus.
    other = OtherWindow(session)
    try:
        check(raised_above(session, other.id, main_window), "the other window is not on top")
        check(session.x_focus() != main_window and not is_active(session, frame), "the window is already active")
        second = subprocess.Popen([session.executable], env=session.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        session.processes.append(second)
        status = session.wait_exit(second, 5)
        check(status == 0, "the second start ended with %r: %s" % (status, session.output_of(second)))
        check(first.poll() is None, "the first instance ended")
        # The first window comes to the front. Without a window manager the X server itself shows it:
        # the window is stacked above the other one and has the input focus, and Qt reports it active.
        # (X ignores a focus request older than the last focus change; Qt's request carries the time of
        # the last event it saw, so another client's later focus change would win here, where no
        # window manager arbitrates. The other window therefore does not take the focus.)
        check(poll(lambda: raised_above(session, main_window, other.id)), "the first window was not raised")
        check(poll(lambda: session.x_focus() == main_window), "the first window did not get the input focus")
        check(poll(lambda: is_active(session, frame)), "the first window is not active")
    finally:
        other.close()


def is_active(session, frame):
    try:
        return frame.getState().contains(session.atspi.STATE_ACTIVE)
    except Exception:
        return False


def raised_above(session, window, other):
    stacking = session.x_stacking()
    return window in stacking and other in stacking and stacking.index(window) > stacking.index(other)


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


# --- "Sitzung laden …" (Strg+O) through the real file dialog ---
LOAD_TITLE = "Sitzung laden"


def saved_document(session):
    """A session document as the view model saves it, written by the review driver in a process of
    its own: a folder of two photos, the first one kept."""
    photos = os.path.join(session.root, "home/Pictures/Urlaub")
    os.makedirs(photos)
    for name in ("a.jpg", "b.jpg"):
        subprocess.run(["convert", "-size", "64x48", "xc:gray", os.path.join(photos, name)], check=True)
    document = os.path.join(session.root, "home/Urlaub.tavelin")
    script = os.path.join(session.root, "save.script")
    with open(script, "w") as out:
        out.write("keep\nsave-document %s\n" % document)
    driver = subprocess.run([session.tool("review_driver"), "--session-dir", os.path.join(session.root, "driver"),
                             "--folder", photos, "--script", script],
                            env=session.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    check(driver.returncode == 0 and b"SAVED" in driver.stdout,
          "no session document: " + driver.stdout.decode(errors="replace"))
    return photos, document


def open_load_dialog(session):
    session.key("ctrl+o")
    check(session.wait_for(LOAD_TITLE, "dialog", timeout=30) is not None, "no dialog \"%s\"" % LOAD_TITLE)


def loads_session_document(session):
    photos, document = saved_document(session)
    app = session.start()

    # Cancelled: the dialog goes and nothing is loaded; saving still finds no session.
    open_load_dialog(session)
    check(session.find("Laden", "push button") is not None, "no button \"Laden\"")
    check(session.find("Abbrechen", "push button") is not None, "no button \"Abbrechen\"")
    session.key("Escape", title=LOAD_TITLE)
    check(session.wait_gone(LOAD_TITLE, "dialog"), "the dialog stayed after Escape")
    session.key("ctrl+s")
    check(session.wait_for(NO_SESSION) is not None, "the cancelled dialog loaded something")
    session.key("Escape")
    check(session.wait_gone(NO_SESSION), "the alert stayed after Escape")
    check(session.find(FIRST_SCREEN_BUTTON, "push button") is not None, "the cancelled dialog left the welcome screen")

    # Chosen: the document becomes the session and the view model takes the window into it.
    open_load_dialog(session)
    session.type_text(document, LOAD_TITLE)
    session.key("Return", title=LOAD_TITLE)
    loaded = "Sitzung mit 1 gespeicherten Dateientscheidungen geladen."
    check(session.wait_for(loaded, timeout=30) is not None, "the document was not loaded")
    check(session.wait_gone(FIRST_SCREEN_BUTTON, "push button"), "the window stayed on the welcome screen")
    session.key("Escape")
    check(session.wait_gone(loaded), "the alert stayed after Escape")

    # It is the session a restart resumes: the photo kept in the document is kept.
    session.key("ctrl+q")
    check(session.wait_exit(app, 10) == 0, "did not quit: " + session.output_of(app))
    dump = subprocess.run([session.tool("review_driver"), "--dump", "--session-dir",
                           os.path.join(session.root, "data/Tavelin/Sessions")],
                          env=session.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    decisions = {}
    for line in dump.stdout.decode(errors="replace").splitlines():
        if line.startswith("{"):
            entry = json.loads(line)
            decisions[os.path.basename(entry["path"])] = entry.get("decision")
    check(decisions.get("a.jpg") == "keep", "the resumable session holds %r" % decisions)


SCENARIOS = {
    "welcome_window": welcome_window,
    "save_without_session": save_without_session,
    "second_instance": second_instance,
    "quits_on_sigterm": quits_on_sigterm,
    "quits_on_close_request": quits_on_close_request,
    "quits_on_ctrl_q": quits_on_ctrl_q,
    "exits_without_leaks": exits_without_leaks,
    "scaled_start": scaled_start,
    "loads_session_document": loads_session_document,
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
