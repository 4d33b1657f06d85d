"""The harness's own display, without the application: a client that connects the moment the last
one has left is served, as the application is when a scenario starts it again right after a kill,
or when xdotool connects after the window has gone. Each round leaves the server without a client
and connects at once.

Usage: harness_test.py <source dir>"""
import sys

import harness

ROUNDS = 40


def main():
    source_dir = sys.argv[1]
    try:
        with harness.Session("/bin/true", source_dir) as session:
            from Xlib import display
            cut = 0
            for _ in range(ROUNDS):
                try:
                    display.Display(session.env["DISPLAY"]).close()
                    client = display.Display(session.env["DISPLAY"])
                    client.screen().root.get_geometry()
                    client.close()
                except Exception:  # cut off while it was set up, or refused
                    cut += 1
            harness.check(cut == 0, "%d of %d clients that connected as the last one left were cut off"
                          % (cut, ROUNDS))
    except harness.Skip as reason:
        print("SKIPPED: " + str(reason))
        return harness.SKIP
    except harness.Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
