"""The end-to-end scenarios of the main window, one ctest test each (label e2e)."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import FIRST_SCREEN_BUTTON, WAIT, OtherWindow, check, main, poll, settle_time  # noqa: E402

NO_SESSION = "Es ist noch keine Sitzung vorhanden."


def welcome_window(session):
    session.start()
    width, height = session.window_geometry()
    check(width >= 1240 and height >= 820, "window is %dx%d" % (width, height))
    check(session.wait_for("Fotos auswählen", "push button") is not None, "welcome placeholder not readable")
    check(session.wait_for("Sitzung laden", "push button") is not None, "no \"Sitzung laden\"")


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
    frame = session.wait_for("Tavelin", "frame")
    check(frame is not None, "no frame \"Tavelin\"")
    # Another program's window lies over Tavelin's, which is not active: nothing has given it the focus.
    other = OtherWindow(session)
    try:
        check(raised_above(session, other.id, main_window), "the other window is not on top")
        check(session.x_focus() != main_window and not is_active(session, frame), "the window is already active")
        second = subprocess.Popen([session.executable], env=session.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        session.processes.append(second)
        status = session.wait_exit(second, WAIT)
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
    """Whether Qt reports the window active; None when the application did not answer."""
    try:
        return frame.getState().contains(session.atspi.STATE_ACTIVE)
    except Exception:
        return None


def raised_above(session, window, other):
    stacking = session.x_stacking()
    return window in stacking and other in stacking and stacking.index(window) > stacking.index(other)


def quits_on_sigterm(session):
    app = session.start()
    app.send_signal(signal.SIGTERM)
    status = session.wait_exit(app, WAIT)
    check(status is not None, "still running %d s after SIGTERM" % WAIT)
    check(status == 0, "ended with %r: %s" % (status, session.output_of(app)))


def quits_on_close_request(session):
    app = session.start()
    session.close_window()
    status = session.wait_exit(app, WAIT)
    check(status == 0, "after the close request: %r %s" % (status, session.output_of(app)))


def quits_on_ctrl_q(session):
    app = session.start()
    session.key("ctrl+q")
    status = session.wait_exit(app, WAIT)
    check(status == 0, "after Strg+Q: %r %s" % (status, session.output_of(app)))


def exits_without_leaks(session):
    # Qt Quick's software renderer: Mesa's driver is unloaded before the leak check runs, so its
    # allocations cannot be told apart from ours; without it every leak at exit is ours.
    app = session.start({"QT_QUICK_BACKEND": "software", "ASAN_OPTIONS": "detect_leaks=1"})
    session.key("ctrl+s")
    check(session.wait_for(NO_SESSION) is not None, "the alert did not appear")
    session.key("Escape")
    check(session.wait_gone(NO_SESSION), "the alert stayed after Escape")
    session.key("ctrl+q")
    status = session.wait_exit(app, WAIT)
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
                            env=session.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=2 * WAIT)
    check(driver.returncode == 0 and b"SAVED" in driver.stdout,
          "no session document: " + driver.stdout.decode(errors="replace"))
    return photos, document


def open_load_dialog(session):
    session.key("ctrl+o")
    check(session.wait_for(LOAD_TITLE, "dialog") is not None, "no dialog \"%s\"" % LOAD_TITLE)


def loads_session_document(session):
    photos, document = saved_document(session)
    app = session.start()

    # Cancelled: the dialog goes and nothing is loaded; saving still finds no session.
    open_load_dialog(session)
    check(session.wait_for("Laden", "push button") is not None, "no button \"Laden\"")
    check(session.wait_for("Abbrechen", "push button") is not None, "no button \"Abbrechen\"")
    session.key("Escape", title=LOAD_TITLE)
    check(session.wait_gone(LOAD_TITLE, "dialog"), "the dialog stayed after Escape")
    session.key("ctrl+s")
    check(session.wait_for(NO_SESSION) is not None, "the cancelled dialog loaded something")
    session.key("Escape")
    check(session.wait_gone(NO_SESSION), "the alert stayed after Escape")
    check(session.wait_for(FIRST_SCREEN_BUTTON, "push button") is not None,
          "the cancelled dialog left the welcome screen")

    # Chosen: the document becomes the session and the view model takes the window into it.
    open_load_dialog(session)
    session.type_text(document, LOAD_TITLE)
    session.key("Return", title=LOAD_TITLE)
    loaded = "Sitzung mit 1 gespeicherten Dateientscheidungen geladen."
    check(session.wait_for(loaded) is not None, "the document was not loaded")
    check(session.wait_gone(FIRST_SCREEN_BUTTON, "push button"), "the window stayed on the welcome screen")
    session.key("Escape")
    check(session.wait_gone(loaded), "the alert stayed after Escape")

    # It is the session a restart resumes: the photo kept in the document is kept.
    session.key("ctrl+q")
    check(session.wait_exit(app, WAIT) == 0, "did not quit: " + session.output_of(app))
    dump = subprocess.run([session.tool("review_driver"), "--dump", "--session-dir",
                           os.path.join(session.root, "data/Tavelin/Sessions")],
                          env=session.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=2 * WAIT)
    decisions = {}
    for line in dump.stdout.decode(errors="replace").splitlines():
        if line.startswith("{"):
            entry = json.loads(line)
            decisions[os.path.basename(entry["path"])] = entry.get("decision")
    check(decisions.get("a.jpg") == "keep", "the resumable session holds %r" % decisions)
# --- Start and setup screens: from the welcome screen into the review, and back on the resume card ---
import base64  # noqa: E402
import glob  # noqa: E402
import json  # noqa: E402

# A 16x12 JPEG: the scan reads no pixels, the review may try a preview.
TINY_JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAQEAZABkAAD/2wBDAAoHBwgHBgoICAgLCgoLDhgQDg0NDh0VFhEYIx8lJCIfIiEmKzcvJik0KSEiMEExNDk7Pj4+"
    "JS5ESUM8SDc9Pjv/2wBDAQoLCw4NDhwQEBw7KCIoOzs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7"
    "Ozv/wAARCAAMABADASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQID"
    "AAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlq"
    "c3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3"
    "+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEI"
    "FEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImK"
    "kpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwCj"
    "RRRXrHIf/9k=")
NO_PHOTOS = "In diesem Ordner wurden keine unterstützten JPEG- oder RAW-Dateien gefunden."


def photo_fixture(session, name="Ausflug"):
    """Two JPEG+RAW pairs and one JPEG alone."""
    folder = os.path.join(session.root, name)
    os.makedirs(folder, exist_ok=True)
    for stem in ("IMG_0001", "IMG_0002", "IMG_0003"):
        with open(os.path.join(folder, stem + ".JPG"), "wb") as out:
            out.write(TINY_JPEG)
    for stem in ("IMG_0001", "IMG_0002"):
        with open(os.path.join(folder, stem + ".CR2"), "wb") as out:
            out.write(b"II*\x00" + b"\x00" * 60)
    return folder


def choose_folder(session, folder):
    """"Fotos auswählen", then the folder typed into Qt's own dialog, as a person would."""
    session.click("Fotos auswählen", "push button")
    check(poll(lambda: session.find("Fotos auswählen", "dialog") or session.find("Fotos auswählen", "frame")),
          "no dialog \"Fotos auswählen\"")
    check(session.wait_for("Ordner verwenden", "push button") is not None, "no accept button \"Ordner verwenden\"")
    # xdotool matches the title as a pattern of bytes: leave the "ä" out.
    window = session.window_id("Fotos ausw.*")
    session._xdotool("windowfocus", "--sync", window)
    session._xdotool("type", "--delay", "20", folder)
    session._xdotool("key", "--clearmodifiers", "Return")
    if not session.wait_gone("Ordner verwenden", "push button", settle_time(20)):
        # The completion list took the first Return.
        session._xdotool("key", "--clearmodifiers", "Return")
    check(session.wait_gone("Ordner verwenden", "push button"), "the folder dialog stayed open")


def click_in_view(session, name, role):
    """Scrolls the screen with the wheel until the element lies inside the window, then clicks it."""
    check(session.wait_for(name, role) is not None, "no element " + name)
    window = session.window_id()
    geometry = dict(line.split("=", 1) for line in
                    session._xdotool("getwindowgeometry", "--shell", window).splitlines() if "=" in line)
    top, bottom = int(geometry["Y"]), int(geometry["Y"]) + int(geometry["HEIGHT"])
    centre_x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2

    def extents():
        # Read afresh each time: a busy application may not answer in time, or rebuild the element.
        element = session.find(name, role)
        try:
            return session.extents(element) if element is not None else None
        except Exception:
            return None

    for _ in range(40):
        before = poll(extents)
        check(before is not None, "the extents of %s could not be read" % name)
        x, y, width, height = before
        if y >= top + 110 and y + height <= bottom:
            break
        session._xdotool("mousemove", "--sync", str(centre_x), str((top + bottom) // 2),
                         "click", "5" if y + height > bottom else "4")
        # One notch moves the screen; at its end nothing moves any more, and the loop ends there once
        # the element lies in the window. A busy application may take longer than that to move it:
        # then the loop reads the place again.
        if not poll(lambda: extents() not in (None, before), settle_time(5)) and y >= top and y + height <= bottom:
            break
    session.click(name, role)


def session_snapshot(session):
    """The newest session snapshot on disk as JSON, or None."""
    pattern = os.path.join(session.env["XDG_DATA_HOME"], "Tavelin", "Sessions", "*.session.json")
    files = sorted(glob.glob(pattern), key=os.path.getmtime)
    if not files:
        return None
    try:
        with open(files[-1], encoding="utf-8") as source:
            return json.load(source)
    except (OSError, ValueError):
        return None  # caught between a write and its rename


def _text_now(session, name, role):
    """The text of the element as it reads now, or None when it is not found or does not answer."""
    element = session.find(name, role)
    try:
        return None if element is None else text_of(element)
    except Exception:
        return None


def text_of(element):
    text = element.queryText()
    return text.getText(0, text.characterCount)


def snapshot_where(session, predicate, timeout=WAIT):
    """The first session snapshot on disk that satisfies predicate, or None."""
    def matching():
        snapshot = session_snapshot(session)
        return snapshot if snapshot is not None and predicate(snapshot) else None
    return poll(matching, timeout)


def start_to_review_and_resume(session):
    app = session.start()
    check(session.wait_gone("Fortsetzen", "push button"), "a fresh start offered a session")
    folder = photo_fixture(session)
    choose_folder(session, folder)

    check(session.wait_for("JPEG + RAW gemeinsam", "radio button") is not None, "no setup screen")
    pictures = os.path.join(session.env["HOME"], "Pictures")
    check(session.wait_for(pictures, "label") is not None, "the base folder is not the private Pictures folder")
    # Without a mode the start button does nothing.
    click_in_view(session, "Auswahl starten", "push button")
    # The mode's click is handled after the start's (X delivers them in order): once the mode is
    # chosen on screen, the start click has had its effect, if any.
    click_in_view(session, "Sicher kopieren", "radio button")
    check(poll(lambda: (session_snapshot(session) or {}).get("operationMode") == "safeCopy"),
          "the mode was not chosen: %r" % (session_snapshot(session) or {}).get("operationMode"))
    check(session.wait_for("JPEG + RAW gemeinsam", "radio button") is not None, "started without a mode")
    check(not (session_snapshot(session) or {}).get("destinationFolder"), "a result folder without a mode")

    click_in_view(session, "Name des Ergebnisordners", "text")
    session.key("ctrl+a")
    name = "Strand2024"
    session._xdotool("type", "--delay", "15", name)
    snapshot = snapshot_where(session, lambda s: s.get("runFolderName") == name)
    check(snapshot is not None, "the snapshot on disk never held the whole name: %r"
          % (session_snapshot(session) or {}).get("runFolderName"))
    check(snapshot.get("selectedReviewChoice") == "both", "format on disk: %r" % snapshot.get("selectedReviewChoice"))
    app.kill()
    app.wait()

    # Back after the crash: the offer, first declined (nothing is written), then taken.
    session.start()
    description = "0 Dateien entschieden · " + os.path.basename(folder)
    check(session.wait_for(description, "label") is not None, "the resume card does not read " + description)
    before = session_snapshot(session)
    session.click("Nicht jetzt", "push button")
    check(session.wait_gone("Fortsetzen", "push button"), "the card stayed after \"Nicht jetzt\"")
    check(session_snapshot(session) == before, "\"Nicht jetzt\" wrote the session")
    session.key("ctrl+q")
    check(session.wait_exit(session.apps[-1], WAIT) == 0, "did not quit: " + session.output_of(session.apps[-1]))

    session.start()
    check(session.wait_for(description, "label") is not None, "the card was not offered again")
    session.click("Fortsetzen", "push button")
    field = session.wait_for("Name des Ergebnisordners", "text")
    check(field is not None, "resuming did not lead to the setup screen")
    check(poll(lambda: _text_now(session, "Name des Ergebnisordners", "text") == name),
          "the resumed name is %r" % _text_now(session, "Name des Ergebnisordners", "text"))

    click_in_view(session, "Auswahl starten", "push button")
    reviewing = snapshot_where(session, lambda s: s.get("status") == "reviewing" and s.get("destinationFolder"))
    check(reviewing is not None, "no snapshot with the status reviewing")
    check(reviewing.get("operationMode") == "safeCopy", "mode on disk: %r" % reviewing.get("operationMode"))
    result = str(reviewing.get("destinationFolder", ""))
    check(pictures in result, "result folder %r is not below %s" % (result, pictures))
    check(session.wait_gone("Auswahl starten", "push button"), "the setup screen stayed")
    check(session.wait_gone("Fotos auswählen", "push button"), "back on the welcome screen")


def unusable_folder_and_back(session):
    session.start()
    empty = os.path.join(session.root, "Notizen")
    os.makedirs(empty)
    with open(os.path.join(empty, "liesmich.txt"), "w", encoding="utf-8") as out:
        out.write("keine Fotos\n")
    choose_folder(session, empty)
    check(session.wait_for(NO_PHOTOS) is not None, "no alert for a folder without photos")
    session.key("Escape")
    check(session.wait_gone(NO_PHOTOS), "the alert stayed")
    check(session.wait_for("Fotos auswählen", "push button") is not None, "not back on the welcome screen")

    choose_folder(session, photo_fixture(session))
    check(session.wait_for("Zurück", "push button") is not None, "no setup screen")
    click_in_view(session, "Zurück", "push button")
    check(session.wait_for("Fotos auswählen", "push button") is not None, "\"Zurück\" did not lead to the start")
    check(session.wait_gone("JPEG + RAW gemeinsam", "radio button"), "the setup screen stayed")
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
        handle.write("keep\nmaybe\ndelete\nrun\ndefer\n")
    scratch = os.path.join(session.root, "tmp")
    os.makedirs(scratch, exist_ok=True)
    env = dict(session.env, TMPDIR=scratch, QT_QPA_PLATFORM="offscreen")
    sessions = os.path.join(session.env["XDG_DATA_HOME"], "Tavelin", "Sessions")
    run = subprocess.run([_driver(session), "--session-dir", sessions, "--folder", photos, "--mode",
                          "organizeAndTrash", "--script", script], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=2 * WAIT)
    output = run.stdout.decode(errors="replace")
    check(run.returncode == 0, "the driver failed: " + output)
    outcomes = dict(line.split(" ", 1) for line in output.splitlines() if line.startswith(("RUN ", "DEFER ")))
    check(json.loads(outcomes.get("RUN", "{}")).get("route") == "trashConfirmation", "not staged: " + output)
    check(json.loads(outcomes.get("DEFER", "{}")).get("route") == "welcome", "not deferred: " + output)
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


def _name_with_prefix(session, prefix):
    """The whole name of the first element whose name starts with prefix, read in one go, or None."""
    element = _find_prefix(session, prefix)
    try:
        return element.name if element is not None else None
    except Exception:
        return None


def _snapshot(session):
    import json
    folder = os.path.join(session.env["XDG_DATA_HOME"], "Tavelin", "Sessions")
    names = [name for name in os.listdir(folder) if name.endswith(".session.json")]
    check(len(names) == 1, "sessions: %r" % names)
    with open(os.path.join(folder, names[0]), encoding="utf-8") as handle:
        return json.load(handle)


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
    check(session.wait_for("Sicherheitskopien sind bereit.") is not None,
          "the trash confirmation did not open")


def trash_commit_of_a_saved_session(session):
    photos = _stage_trash_session(session)
    _open_trash_confirmation(session)
    row = poll(lambda: _name_with_prefix(session, "2 Dateien \u00b7 "))
    check(row is not None, "no \"Verifiziert\" row")
    check(row.endswith(" \u00b7 SHA-256"), "row without SHA-256: " + row)
    consent = session.wait_for(CONSENT, "check box")
    check(consent is not None, "no consent box")
    check(session.has_state(CONSENT, "check box", "STATE_CHECKED") is False, "the box starts ticked")
    # Qt 6.4 does not tell accessibility that a button is disabled: a click shows it. The tick that
    # follows is handled after that click (X delivers them in order): once the box shows it, the
    # click before it has had its effect, if any.
    click_in_view(session, "Jetzt in den Papierkorb", "push button")
    click_in_view(session, CONSENT, "check box")
    check(session.wait_state(CONSENT, "check box", "STATE_CHECKED"), "the box did not tick")
    check(session.wait_for("Sicherheitskopien sind bereit.") is not None, "the commit started before the tick")
    check(not os.path.exists(os.path.join(session.env["XDG_DATA_HOME"], "Trash", "files", "IMG_3.JPG")),
          "trashed before the tick")
    click_in_view(session, "Jetzt in den Papierkorb", "push button")
    check(session.wait_for("Papierkorb: 2") is not None,
          "the completed screen shows no 2 trashed: %r" % _names(session))
    trash = os.path.join(session.env["XDG_DATA_HOME"], "Trash")
    trashed = sorted(os.listdir(os.path.join(trash, "files")))
    check(trashed == ["IMG_3.CR2", "IMG_3.JPG"], "trash holds %r" % trashed)
    for name in trashed:
        check(os.path.exists(os.path.join(trash, "info", name + ".trashinfo")), "no trashinfo for " + name)
    # Organize and trash moved the kept pairs into the result folder before staging.
    check(not [name for name in os.listdir(photos) if name.startswith("IMG_3.")],
          "discarded originals left: %r" % os.listdir(photos))
    def staged():
        return [path for path, _, files in os.walk(os.path.join(session.root, "tmp"))
                if "Sicherheitsablage" in path and files]
    # The safety copies may still be being removed while the completed screen shows.
    check(poll(lambda: not staged()), "safety copies left in %r" % staged())
    check(poll(lambda: _snapshot(session).get("status") == "completed"), "the session is not saved completed")


def trash_deferred_again(session):
    _stage_trash_session(session)
    _open_trash_confirmation(session)
    click_in_view(session, "Später entscheiden", "push button")
    check(session.wait_for("Fortsetzen", "push button") is not None, "no resume offer after deferring")
    for app in list(session.apps):
        app.send_signal(signal.SIGTERM)
        check(session.wait_exit(app, WAIT) == 0, "did not quit")
    _open_trash_confirmation(session)
    check(session.wait_for("Jetzt in den Papierkorb", "push button") is not None, "no commit button")
    states = {entry.get("state") for entry in _snapshot(session)["trashPreparation"]["entries"]}
    check(states == {"deferred"}, "entries are %r" % states)


CONSENT = ("Ich habe geprüft, welcher Modus und welche Volumes verwendet werden, und möchte die Originale jetzt "
           "in den Papierkorb verschieben.")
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


def _press(session, name, by_keyboard, role="push button"):
    """Activates a button (or a card, role "radio button") by a click, or by Tab until it has the
    focus and Space."""
    if not by_keyboard:
        click_in_view(session, name, role)
        return
    check(session.wait_for(name, role) is not None, "no button " + name)
    for _ in range(12):
        before = _focus_once_answered(session)  # may be empty: nothing has the focus yet
        session.key("Tab")
        # The focus moves when the application has handled the key; only then is it read. One
        # element may lose it a moment before the next one has it: read until one has it.
        poll(lambda: _focused(session) not in (None, [], before))
        if session.has_state(name, role, "STATE_FOCUSED"):
            session.key("space")
            return
    check(False, "Tab never reached " + name)


def _focus_once_answered(session):
    """_focused(session) from the first read the application answers in full."""
    answers = []

    def answered():
        focused = _focused(session)
        if focused is not None:
            answers.append(focused)
        return focused is not None
    check(poll(answered), "the focus could not be read")
    return answers[-1]


def _focused(session):
    """Name and role of every element that has the keyboard focus; None when the application did
    not answer every call of the read (an element left out may be the focused one)."""
    focused = []
    unanswered = []
    try:
        desktop = session.atspi.Registry.getDesktop(0)
    except Exception:
        return None
    for node in session._walk(desktop, unanswered=unanswered):
        try:
            if node.getState().contains(session.atspi.STATE_FOCUSED):
                focused.append((node.name, node.getRoleName()))
        except Exception:
            return None
    return None if unanswered else focused


def _guard_shown(session):
    """The input-guard pill's text while it is shown, else None. A hidden pill stays in the
    accessibility tree, marked not visible."""
    for name in ("Nächstes Foto wird geladen", "Entscheidung wird gesichert"):
        pill, complete = session._read(name)
        if pill is None:
            if not complete:
                return name  # the application did not answer: read again
            continue
        try:
            if pill.getState().contains(session.atspi.STATE_VISIBLE):
                return name
        except Exception:
            return name  # gone while read: read again
    return None


def _wait_gate(session):
    """Until the input-guard pill is hidden: the preview is ready and no save is running, so the
    review takes the next arrow key."""
    check(poll(lambda: _guard_shown(session) is None, 2 * WAIT),
          "the input guard \"%s\" stayed up" % _guard_shown(session))


def _press_until(session, key, text):
    """Presses `key` once the input guard is down, then waits for `text`. A key that meets the guard
    is refused; a second press after a slow but accepted one would decide a second motif (on the last
    motif that new save swallows the request for the audit window), so there is exactly one."""
    _wait_gate(session)
    session.key(key)
    check(session.wait_for(text, timeout=2 * WAIT) is not None, "%s did not lead to %s" % (key, text))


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

    def dialog_gone():
        return dialogs[0] not in session._xdotool("search", "--onlyvisible", "--name", "^Fotos").split()
    if not poll(dialog_gone, settle_time(20)):
        # The completion list took the first Return.
        session._xdotool("key", "--clearmodifiers", "Return")
    check(poll(dialog_gone), "the folder dialog stayed open")
    _press(session, "Sicher kopieren", by_keyboard, "radio button")
    _press(session, "Auswahl starten", by_keyboard)
    check(session.wait_for("Motiv 1 von 8") is not None, "the review did not start")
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
    check(session.wait_for("Behalten: 1") is not None, "the keep count did not change")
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
    check(session.wait_for("Auswahl prüfen", "frame") is not None, "no audit window")


def review_scaled(session):
    fixture = os.path.join(session.env["HOME"], "Pictures", "Ausflug")
    # At scale 2 the accessible extents are not where a click lands: the keyboard leads there.
    _reach_review(session, fixture, {"QT_SCALE_FACTOR": "2"}, by_keyboard=True)
    _press_until(session, "Up", "Motiv 2 von 8")
    check(poll(lambda: len(_decisions(session)) == 1), "no journal line at scale 2")


def _server_repeats_held_keys(session):
    """Turns the X server's key repeat on and shows that it repeats: a held Down reaches a window of
    our own more than once."""
    from Xlib import X
    connection = session.x_display()
    try:
        connection.change_keyboard_control(auto_repeat_mode=X.AutoRepeatModeOn)
        screen = connection.screen()
        probe = screen.root.create_window(0, 0, 40, 40, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                          event_mask=X.KeyPressMask | X.KeyReleaseMask)
        probe.map()
        connection.sync()
        probe.set_input_focus(X.RevertToParent, X.CurrentTime)
        connection.sync()
        presses = 0

        def repeated():
            nonlocal presses
            connection.sync()
            while connection.pending_events():
                if connection.next_event().type == X.KeyPress:
                    presses += 1
            return presses > 1

        # Held until the server has repeated it (past its repeat delay), however slow the machine.
        session._xdotool("keydown", "Down")
        poll(repeated)
        session._xdotool("keyup", "Down")
        repeated()
        probe.destroy()
        connection.sync()
        return presses
    finally:
        connection.close()


def _key_repeat(session):
    """The X server's repeat delay (ms) and rate (per second), as `xset q` reports them."""
    check(shutil.which("xset") is not None, "xset is not installed (x11-xserver-utils, scripts/install-deps.sh)")
    report = subprocess.run(["xset", "q"], env=session.env, stdout=subprocess.PIPE, check=True).stdout.decode()
    words = report.split("auto repeat delay:")[1].split()
    return int(words[0]), int(words[3])


# The decision each arrow key journals; Left's undo line decides nothing.
DECIDES = {"Up": "keep", "Right": "maybe", "Down": "delete", "Left": None}
# How long a key stays down once its first press has been handled: the server repeats it meanwhile.
HELD_ON = 1.0


def _hold(session, key, motif):
    """A person holding `key` down: it stays down until its press has led to `motif` and the
    decision is saved, so that its repeats meet a review that takes keys again however slow the
    machine is, and for HELD_ON seconds of repeats after that."""
    session._xdotool("windowfocus", "--sync", session.window_id())
    session._xdotool("keydown", key)
    try:
        check(session.wait_for("Motiv %d von 8" % motif) is not None, "holding %s did not lead to motif %d: %r"
              % (key, motif, _decided(_decisions(session))))
        _wait_gate(session)
        time.sleep(HELD_ON)  # the length of the hold, not a wait for the application
    finally:
        session._xdotool("keyup", key)


def _lines_through(session, count, decision):
    """The journal's decision lines once there are at least `count` and the newest decides
    `decision`. A key sent after others is handled after them and its line written after theirs: once
    the line of a key sent last is there, every line the keys before it caused is there too, and a
    second decision that should not have happened shows as a line too many."""
    def through():
        lines = _decisions(session)
        return lines if len(lines) >= count and lines[-1].get("decision") == decision else None
    lines = poll(through)
    check(lines is not None, "no %d. line deciding %r: %r" % (count, decision, _decisions(session)))
    return lines


def _decided(lines):
    return [line.get("decision") for line in lines]


def _held_keys_decide_once(session, repeat=None):
    """Up, Right and Down held in turn each decide one motif, and Left held undoes one decision:
    one journal line per hold, at the server's default repeat or at `repeat` (delay, rate)."""
    if repeat:
        # Xvfb ignores `xset r rate`; the scenario starts it with the repeat instead (see below).
        check(_key_repeat(session) == repeat, "the X server repeats at %r, not %r" % (_key_repeat(session), repeat))
    presses = _server_repeats_held_keys(session)
    check(presses > 1, "the X server did not repeat a held key (%d presses)" % presses)
    _reach_review(session, os.path.join(session.env["HOME"], "Pictures", "Ausflug"))
    holds = (("Up", 2), ("Right", 3), ("Down", 4), ("Left", 3))
    for key, motif in holds:
        _wait_gate(session)
        _hold(session, key, motif)
    # A tap of Up after the last hold (Left's undo, no "keep"): its line comes after every line the
    # holds wrote.
    _wait_gate(session)
    session.key("Up")
    expected = [DECIDES[key] for key, _ in holds] + ["keep"]
    written = _decided(_lines_through(session, len(expected), "keep"))
    check(written == expected, "the holds of %s wrote %r" % (", ".join(key for key, _ in holds), written))
    check(session.wait_for("Motiv 4 von 8") is not None, "the holds and the tap did not lead to the fourth motif")


def held_key_decides_one_motif(session):
    _held_keys_decide_once(session)


def held_key_decides_one_motif_early_repeat(session):
    _held_keys_decide_once(session, (150, 30))


# A keyboard set to repeat after 150 ms, 30 times a second (`xset r rate 150 30` on a desktop).
held_key_decides_one_motif_early_repeat.x_server_args = ("-ardelay", "150", "-arinterval", "33")


def key_let_go_in_another_window(session):
    """Down held in the review decides one motif; another program's window takes the focus while
    the key is down and the key is let go there, unseen by Tavelin. Back in Tavelin's window, one tap
    of Down is a new press: it decides the next motif, once."""
    presses = _server_repeats_held_keys(session)
    check(presses > 1, "the X server did not repeat a held key (%d presses)" % presses)
    _reach_review(session, os.path.join(session.env["HOME"], "Pictures", "Ausflug"))
    main_window = session.window_id()
    frame = session.wait_for("Tavelin", "frame")
    check(frame is not None, "no frame \"Tavelin\"")
    _wait_gate(session)
    session._xdotool("windowfocus", "--sync", main_window)
    session._xdotool("keydown", "Down")
    other = None
    try:
        check(session.wait_for("Motiv 2 von 8") is not None, "holding Down did nothing")
        _wait_gate(session)
        time.sleep(HELD_ON)  # Tavelin's window gets the key's repeats: the last thing it sees of Down
        other = OtherWindow(session)
        other.take_focus()
        check(poll(lambda: session.x_focus() == other.id), "the other window did not get the input focus")
        check(poll(lambda: is_active(session, frame) is False), "Tavelin's window stayed active")
    finally:
        session._xdotool("keyup", "Down")
    try:
        check(poll(other.released), "the other window did not get the key's release")
        session._xdotool("windowfocus", "--sync", main_window)
        check(poll(lambda: is_active(session, frame) is True), "Tavelin's window did not become active again")
        _press_until(session, "Down", "Motiv 3 von 8")
    finally:
        other.close()
    # Up after the tap, the first "keep": once its line is there, every line the hold and the tap
    # wrote is before it.
    _wait_gate(session)
    session.key("Up")
    written = _decided(_lines_through(session, 2, "keep"))
    check(written == ["delete", "delete", "keep"], "the hold, the tap after the focus came back and Up wrote %r"
          % written)


def document_reopened_in_review(session):
    """Strg+S and Strg+O of the same document in the review: the motif on the stage takes the next key."""
    _reach_review(session, os.path.join(session.env["HOME"], "Pictures", "Ausflug"))
    _press_until(session, "Up", "Motiv 2 von 8")
    check(poll(lambda: len(_decisions(session)) == 1), "no journal line for Up")
    document = os.path.join(session.env["HOME"], "d1.tavelin")
    session.key("ctrl+s")
    check(session.wait_for("Sitzung sichern", "dialog") is not None, "no dialog \"Sitzung sichern\"")
    session.key("ctrl+a", title="Sitzung sichern")
    session.type_text(document, "Sitzung sichern")
    session.key("Return", title="Sitzung sichern")
    check(poll(lambda: os.path.exists(document)), "the document was not saved")
    open_load_dialog(session)
    session.type_text(document, LOAD_TITLE)
    session.key("Return", title=LOAD_TITLE)
    loaded = "Sitzung mit 2 gespeicherten Dateientscheidungen geladen."  # the first motif is a JPEG + RAW pair
    check(session.wait_for(loaded) is not None, "the document was not loaded")
    session.key("Escape")
    check(session.wait_gone(loaded), "the alert stayed after Escape")
    check(session.wait_for("Motiv 2 von 8") is not None, "the document did not come back on the second motif")
    _press_until(session, "Up", "Motiv 3 von 8")
    check(poll(lambda: len(_decisions(session)) == 2), "Up after opening wrote %r" % _decisions(session)[1:])


def _showing(session, name):
    """Whether the element is showing; None when the application did not answer the read."""
    element, complete = session._read(name)
    if element is None:
        return False if complete else None
    try:
        return element.getState().contains(session.atspi.STATE_SHOWING)
    except Exception:
        return None


def _answered(value):
    """For poll: a read's value wrapped so that False counts as an answer; None (not answered) stays None."""
    return None if value is None else (value,)


def menu_keeps_arrow_keys(session):
    """Down in the open menu "Datei" moves through the menu and decides nothing."""
    _reach_review(session, os.path.join(session.env["HOME"], "Pictures", "Ausflug"))
    _wait_gate(session)
    session.key("alt+d")
    check(poll(lambda: _showing(session, "Beenden")), "Alt+D did not open the menu")
    session.key("Down")
    session.key("Escape")
    check(poll(lambda: _showing(session, "Beenden") is False), "Escape did not close the menu")
    # The keys were handled in order: a decision by Down would be saved once the gate is down.
    _wait_gate(session)
    check(_decisions(session) == [], "Down in the menu decided: %r" % _decisions(session))
    check(session.wait_for("Motiv 1 von 8") is not None, "Down in the menu moved the review on")
    session.key("Escape")  # out of the menu bar's keyboard mode the menu closed into
    # Once this Down's line is there, a line the Down in the menu wrote would be before it.
    _press_until(session, "Down", "Motiv 2 von 8")
    written = _decided(_lines_through(session, 1, "delete"))
    check(written == ["delete"], "Down in the menu or after it wrote %r" % written)


def menu_bar_keeps_arrow_keys(session):
    """Alt+D, Up, Up: the menu closes by keyboard and the menu bar keeps the focus, "Datei"
    highlighted; the arrows stay in the bar and write no journal line. Escape hands them back."""
    _reach_review(session, os.path.join(session.env["HOME"], "Pictures", "Ausflug"))
    _wait_gate(session)
    lines = len(_journal_events(session))
    session.key("alt+d")
    check(poll(lambda: _showing(session, "Beenden")), "Alt+D did not open the menu")
    # A screen reader reads the menu's title as shown, without its mnemonic sign.
    check(session.wait_for("Datei") is not None, 'no element is named "Datei"')
    check(session.wait_gone("&Datei"), 'an element is named "&Datei"')
    session.key("Up")
    session.key("Up")
    # The keys were handled in order: a decision by either Up would be saved once the gate is down.
    _wait_gate(session)
    written = _journal_events(session)[lines:]
    check(written == [], "Up at the menu bar wrote %r" % written)
    check(session.wait_for("Motiv 1 von 8") is not None, "Up at the menu bar moved the review on")
    # Whether the Ups left the menu open is read once the application has answered the read.
    shown = poll(lambda: _answered(_showing(session, "Beenden")))
    check(shown is not None, "whether the menu is open could not be read")
    if shown[0]:
        session.key("Escape")
        check(poll(lambda: _showing(session, "Beenden") is False), "Escape did not close the menu")
    session.key("Escape")
    # Down is sent after the Ups: once its line is there, a line either Up wrote would be before it.
    _press_until(session, "Down", "Motiv 2 von 8")
    written = _decided(_lines_through(session, 1, "delete"))
    check(written == ["delete"], "Up at the menu bar or Down after it wrote %r" % written)

def menu_closed_by_click_hands_keys_back(session):
    """"Datei" opened by a click and closed by a second one: nothing shows the menu bar holding the
    keys, so it does not hold them; the next Up decides, one journal line."""
    _reach_review(session, os.path.join(session.env["HOME"], "Pictures", "Ausflug"))
    _wait_gate(session)
    lines = len(_journal_events(session))
    # The title is an entry of the bar, and the menu it opens is named as it.
    session.click("Datei", "menu item")
    check(poll(lambda: _showing(session, "Beenden")), "the click did not open the menu")
    check(session.wait_for("Datei", "popup menu") is not None, 'the open menu is not named "Datei"')
    session.click("Datei", "menu item")
    check(poll(lambda: _showing(session, "Beenden") is False), "the second click did not close the menu")
    _press_until(session, "Up", "Motiv 2 von 8")
    check(poll(lambda: len(_journal_events(session)) == lines + 1),
          "Up after the menu wrote %r" % _journal_events(session)[lines:])

# --- Presses that the screen does not offer -------------------------------------------------------
def _dialog_shown(session, title):
    """Whether a window titled `title` is mapped on the X server."""
    return session._xdotool("search", "--onlyvisible", "--name", "^" + title + "$") != ""


def shortcut_behind_an_alert(session):
    """Strg+O with the alert Strg+S raised without a session: the alert keeps the window, as a click
    on the menu could not reach it either; no file dialog opens over it. Once it is closed, Strg+O
    opens the dialog."""
    session.start()
    session.key("ctrl+s")
    check(session.wait_for(NO_SESSION) is not None, "the alert did not appear")
    session.key("ctrl+o")
    # Handled after Strg+O: once the alert is gone, a dialog Strg+O opened would be mapped.
    session.key("Escape")
    check(session.wait_gone(NO_SESSION), "the alert stayed after Escape")
    check(not _dialog_shown(session, LOAD_TITLE), "Strg+O opened the file dialog over the alert")
    open_load_dialog(session)


def _action_answer(call):
    """What an assistive tool's call answered: its value, or False when it failed."""
    try:
        return bool(call())
    except Exception:
        return False


def accessible_press_behind_the_open_menu(session):
    """With the menu "Datei" open, a screen reader's "Press" and GrabFocus on a control of the
    window beneath it act on nothing, as a click there could not, and answer failure; the menu stays
    open. Closed, the same "Press" opens the dialog."""
    session.start()
    button = session.wait_for("Sitzung laden", "push button")
    check(button is not None, "no button \"Sitzung laden\"")
    session.key("alt+d")
    check(poll(lambda: _showing(session, "Beenden")), "Alt+D did not open the menu")
    pressed = _action_answer(lambda: button.queryAction().doAction(0))
    focused = _action_answer(lambda: button.queryComponent().grabFocus())
    check(not pressed, "the press behind the open menu answered success")
    check(not focused, "GrabFocus behind the open menu answered success")
    check(_showing(session, "Beenden"), "the press closed the menu")
    session.key("Escape")
    check(poll(lambda: _showing(session, "Beenden") is False), "Escape did not close the menu")
    check(not _dialog_shown(session, LOAD_TITLE), "the press behind the open menu opened the file dialog")
    session.key("Escape")  # out of the menu bar's keyboard mode
    check(_action_answer(lambda: session.find("Sitzung laden", "push button").queryAction().doAction(0)),
          "the press with the menu closed answered failure")
    check(session.wait_for(LOAD_TITLE, "dialog") is not None, "the press with the menu closed opened no dialog")


def recovery_menu_opened_twice_by_keyboard(session):
    """"Weitere Wiederherstellung" opened by Space shows its first entry highlighted with the keys,
    closed by Escape and opened by Space again the same: Return there opens the CSV dialog."""
    session.start()
    _press(session, "Weitere Wiederherstellung", True)
    first = "Recovery-CSV importieren …"
    for opening in (1, 2):
        check(poll(lambda: (first, "menu item") in (_focused(session) or [])),
              "opening %d: the first entry does not have the keys: %r" % (opening, _focused(session)))
        if opening == 1:
            session.key("Escape")
            check(poll(lambda: _showing(session, first) is False), "Escape did not close the menu")
            check(poll(lambda: ("Weitere Wiederherstellung", "push button") in (_focused(session) or [])),
                  "the keys did not come back to the button: %r" % _focused(session))
            session.key("space")
    session.key("Return")
    check(poll(lambda: _dialog_shown(session, "Recovery-CSV ausw.*hlen")), "Return on the first entry opened no dialog")


# --- The audit window "Auswahl prüfen" -------------------------------------------------------------
def _review_until_audit(session):
    """Every motif of the review fixture decided with the arrow keys: the audit window opens."""
    app = _reach_review(session, os.path.join(session.env["HOME"], "Pictures", "Ausflug"))
    for number in range(2, 9):
        _press_until(session, "Up", "Motiv %d von 8" % number)
    _press_until(session, "Up", "Prüfen")
    check(poll(lambda: _audit_window_shown(session), 2 * WAIT), "the audit window did not open")
    check(poll(lambda: len(_decisions(session)) == 8), "decisions journaled: %d" % len(_decisions(session)))
    return app


def _audit_window_shown(session):
    """The audit window is mapped on the X server and its frame is showing. Hidden, it stays in the
    accessibility tree (it is made once and kept), only no longer showing."""
    frame, complete = session._read("Auswahl prüfen", "frame")
    if frame is None:
        if not complete:
            return None  # not answered: neither shown nor hidden
        showing = False
    else:
        try:
            showing = frame.getState().contains(session.atspi.STATE_SHOWING)
        except Exception:
            return None
    # xdotool matches the title as a pattern of bytes: the "ü" is two of them.
    mapped = session._xdotool("search", "--onlyvisible", "--name", "^Auswahl pr.*fen$") != ""
    return showing and mapped


class _WindowManager:
    """The window manager's part in showing a window, played by the test: while it is in place, a
    top-level window asked to be mapped waits for it (SubstructureRedirect on the root), so keys can
    be pressed while the window is asked for and not yet on the screen, and again once it is mapped
    but before its program has moved the input focus there. Keys go through this connection (XTEST),
    so they reach the server in order with the mapping."""

    def __init__(self, session):
        from Xlib import X
        self.connection = session.x_display()
        self.connection.screen().root.change_attributes(event_mask=X.SubstructureRedirectMask)
        self.connection.sync()
        self.asked = []

    def map_asked(self):
        """For poll: the first window asked to be mapped, else None. A change of a window's place,
        size or stacking is carried out as asked."""
        from Xlib import X
        self.connection.sync()
        while self.connection.pending_events():
            event = self.connection.next_event()
            if event.type == X.MapRequest:
                self.asked.append(event.window)
            elif event.type == X.ConfigureRequest:
                fields = {"x": X.CWX, "y": X.CWY, "width": X.CWWidth, "height": X.CWHeight,
                          "border_width": X.CWBorderWidth, "stack_mode": X.CWStackMode}
                event.window.configure(**{name: getattr(event, name) for name, bit in fields.items()
                                          if event.value_mask & bit})
        return self.asked[0] if self.asked else None

    def tap(self, key):
        from Xlib import X, XK
        from Xlib.ext import xtest
        code = self.connection.keysym_to_keycode(XK.string_to_keysym(key))
        xtest.fake_input(self.connection, X.KeyPress, code)
        xtest.fake_input(self.connection, X.KeyRelease, code)

    def map_and_tap(self, window, key):
        """Maps `window` and taps `key` before any other program is served: the window is on the
        screen, the input focus still where it was."""
        self.connection.grab_server()
        window.map()
        self.tap(key)
        self.connection.ungrab_server()
        self.connection.sync()

    def close(self):
        self.connection.close()


def audit_window_appearing_takes_no_tap(session):
    """The last motif decided with Space on the dock's "Behalten", the photographer taps Space on as
    the audit window appears by itself: once while the window is asked for and not yet mapped, once
    while it is mapped and the main window still holds the keys. Neither tap decides the last motif
    again: it keeps its one journal line."""
    _reach_review(session, os.path.join(session.env["HOME"], "Pictures", "Ausflug"))
    for number in range(2, 9):
        _press_until(session, "Up", "Motiv %d von 8" % number)
    _wait_gate(session)
    manager = _WindowManager(session)
    try:
        _press(session, "Behalten", by_keyboard=True)
        check(poll(lambda: len(_decisions(session)) == 8), "the last motif was not decided: %r"
              % _decided(_decisions(session)))
        audit = poll(manager.map_asked, 2 * WAIT)
        check(audit is not None, "the audit window was never asked to be mapped")
        main_window = int(session.window_id())
        check(audit.id != main_window, "the main window was mapped again")
        manager.tap("space")
        manager.map_and_tap(audit, "space")
    finally:
        manager.close()
    check(poll(lambda: _audit_window_shown(session), 2 * WAIT), "the audit window did not open")
    check(poll(lambda: session.x_focus() == audit.id), "the audit window never got the keys")
    # Back in the review, Down decides the last motif anew: its line is written after every line
    # the taps may have caused.
    session.click("Schließen", "push button")
    check(poll(lambda: _audit_window_shown(session) is False), "the audit window stayed open")
    _wait_gate(session)
    session.key("Down")
    lines = _lines_through(session, 9, "delete")
    last = sorted(lines[7]["sourcePaths"])
    of_last = [line.get("decision") for line in lines if sorted(line["sourcePaths"]) == last]
    check(of_last == ["keep", "delete"], "the last motif's lines: %r" % of_last)


def review_audit_run(session):
    app = _review_until_audit(session)
    # The main window's arrow keys do nothing while the audit window is shown. The click below is
    # handled after this key (one client's input arrives in order): had the key undone a decision, its
    # save would still hold the confirmation back, and the window would stay.
    session.key("Left")
    session.click("Auswahl bestätigen", "push button")
    check(poll(lambda: _audit_window_shown(session) is False), "the audit window stayed open")
    check(session.wait_for("Zurück zur Auswahl", "push button") is not None,
          "confirming did not lead the main window to the confirmation")
    check(app.poll() is None, "the application ended")
    check(len(_decisions(session)) == 8, "an arrow key or the confirmation changed decisions: %r"
          % _decisions(session)[8:])


def audit_closes_with_main_window(session):
    app = _review_until_audit(session)
    session.close_window("Tavelin")
    status = session.wait_exit(app, WAIT)
    check(status is not None, "still running %d s after the main window was closed with the audit window open" % WAIT)
    check(status == 0, "ended with %r: %s" % (status, session.output_of(app)))


# --- The desktop's appearance, switched while the application runs ---------------------------------
def _backdrop_pixel(session):
    """The window's colour just inside its bottom trailing corner, where the backdrop shows: (r, g, b)."""
    from Xlib import X
    connection = session.x_display()
    try:
        window = connection.create_resource_object("window", int(session.window_id()))
        geometry = window.get_geometry()
        image = window.get_image(geometry.width - 8, geometry.height - 8, 1, 1, X.ZPixmap, 0xFFFFFFFF)
        blue, green, red = image.data[0], image.data[1], image.data[2]
        return red, green, blue
    finally:
        connection.close()


def follows_live_appearance_switch(session):
    """A portal that says dark at start-up and then switches: the backdrop follows each switch, in
    three starts in a row."""
    fake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_portal.py")
    for run in range(1, 4):
        portal = session._spawn([sys.executable, fake, "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                text=True)
        check(portal.stdout.readline().strip() == "ready", "the fake portal did not start")
        app = session.start()
        # The backdrop's bottom is about (14, 15, 16) in dark and (241, 241, 244) in light; a window
        # not drawn yet reads black.
        dark = lambda rgb: all(5 <= value <= 40 for value in rgb)  # noqa: E731
        light = lambda rgb: all(value >= 200 for value in rgb)  # noqa: E731
        for scheme, looks_right, name in ((2, light, "light"), (1, dark, "dark")):
            if scheme == 2:
                check(poll(lambda: dark(_backdrop_pixel(session))),
                      "run %d: not dark at start: %r" % (run, _backdrop_pixel(session)))
            portal.stdin.write("color-scheme %d\n" % scheme)
            portal.stdin.flush()
            check(portal.stdout.readline().strip() == "emitted %d" % scheme, "the fake portal did not emit")
            check(poll(lambda: looks_right(_backdrop_pixel(session))),
                  "run %d: the backdrop did not turn %s: %r" % (run, name, _backdrop_pixel(session)))
        session.key("ctrl+q")
        check(session.wait_exit(app, WAIT) == 0, "run %d: after Strg+Q: %s" % (run, session.output_of(app)))
        portal.stdin.close()
        portal.wait(timeout=WAIT)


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
    "start_to_review_and_resume": start_to_review_and_resume,
    "unusable_folder_and_back": unusable_folder_and_back,
    "trash_commit_of_a_saved_session": trash_commit_of_a_saved_session,
    "trash_deferred_again": trash_deferred_again,
    "review_decisions": review_decisions,
    "review_scaled": review_scaled,
    "held_key_decides_one_motif": held_key_decides_one_motif,
    "held_key_decides_one_motif_early_repeat": held_key_decides_one_motif_early_repeat,
    "key_let_go_in_another_window": key_let_go_in_another_window,
    "document_reopened_in_review": document_reopened_in_review,
    "menu_keeps_arrow_keys": menu_keeps_arrow_keys,
    "menu_bar_keeps_arrow_keys": menu_bar_keeps_arrow_keys,
    "menu_closed_by_click_hands_keys_back": menu_closed_by_click_hands_keys_back,
    "follows_live_appearance_switch": follows_live_appearance_switch,
    "shortcut_behind_an_alert": shortcut_behind_an_alert,
    "accessible_press_behind_the_open_menu": accessible_press_behind_the_open_menu,
    "recovery_menu_opened_twice_by_keyboard": recovery_menu_opened_twice_by_keyboard,
    "review_audit_run": review_audit_run,
    "audit_window_appearing_takes_no_tap": audit_window_appearing_takes_no_tap,
    "audit_closes_with_main_window": audit_closes_with_main_window,
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
