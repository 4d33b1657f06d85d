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


SCENARIOS = {
    "welcome_window": welcome_window,
    "save_without_session": save_without_session,
    "second_instance": second_instance,
    "quits_on_sigterm": quits_on_sigterm,
    "quits_on_close_request": quits_on_close_request,
    "quits_on_ctrl_q": quits_on_ctrl_q,
    "exits_without_leaks": exits_without_leaks,
    "scaled_start": scaled_start,
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
