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


# --- The audit window "Auswahl prüfen" -------------------------------------------------------------
# These need the real start, setup and review screens (choosing the folder, "Sicher kopieren", the
# review's arrow keys with a shown preview); they are written against those screens' texts and are
# registered once the screens are on the same line.

def _audit_fixture(session, pairs=4, singles=1):
    """Four JPEG + RAW pairs and one JPEG (their content is never decoded by the run)."""
    folder = os.path.join(session.root, "home", "Pictures", "Ausflug")
    os.makedirs(folder, exist_ok=True)
    for index in range(pairs):
        for extension in ("JPG", "NEF"):
            with open(os.path.join(folder, "IMG_%d.%s" % (index + 1, extension)), "wb") as file:
                file.write(os.urandom(4096))
    for index in range(singles):
        with open(os.path.join(folder, "SOLO_%d.JPG" % (index + 1)), "wb") as file:
            file.write(os.urandom(4096))
    return folder


def _review_until_audit(session, folder, motifs):
    session.click("Fotos auswählen", "push button")
    check(session.wait_for("Ordner wählen", timeout=10) is not None, "no folder dialog")
    session._xdotool("type", "--delay", "20", folder + "\n")
    session.click("Sicher kopieren")
    session.click("Auswahl starten", "push button")
    for _ in range(motifs):
        session.key("Right")
        time.sleep(0.2)
    check(session.wait_for("Auswahl prüfen", "frame", timeout=5) is not None, "the audit window did not open")


def review_audit_run(session):
    app = session.start()
    folder = _audit_fixture(session)
    _review_until_audit(session, folder, 5)
    journal_before = _journal_lines(session)
    session.key("Left")  # the main window ignores arrow keys while the audit window is shown
    time.sleep(0.5)
    check(_journal_lines(session) == journal_before, "an arrow key decided while the audit window was shown")
    session.click("Vielleicht", "push button")
    check(poll(lambda: _journal_lines(session) == journal_before + 1, 5), "the audit change was not journaled once")
    session.click("Auswahl bestätigen", "push button")
    check(session.wait_gone("Auswahl prüfen", "frame"), "the audit window stayed open")
    check(app.poll() is None, "the application ended")


def audit_closes_with_main_window(session):
    app = session.start()
    folder = _audit_fixture(session)
    _review_until_audit(session, folder, 5)
    session.close_window("Tavelin")
    status = session.wait_exit(app, 4)
    check(status is not None, "still running 4 s after the main window was closed with the audit window open")
    check(status == 0, "ended with %r: %s" % (status, session.output_of(app)))


def _journal_lines(session):
    total = 0
    for base, _, files in os.walk(os.path.join(session.root, "data")):
        for name in files:
            if name.endswith(".journal"):
                with open(os.path.join(base, name), "rb") as file:
                    total += file.read().count(b"\n")
    return total


SCENARIOS = {
    "welcome_window": welcome_window,
    "save_without_session": save_without_session,
    "second_instance": second_instance,
    "quits_on_sigterm": quits_on_sigterm,
    "quits_on_close_request": quits_on_close_request,
    "quits_on_ctrl_q": quits_on_ctrl_q,
    "exits_without_leaks": exits_without_leaks,
    "scaled_start": scaled_start,
    "review_audit_run": review_audit_run,
    "audit_closes_with_main_window": audit_closes_with_main_window,
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
