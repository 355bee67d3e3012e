"""The program in a headless GNOME Shell session with XWayland, as an
ordinary user would run it there: it asks for remote control through the
desktop portal when it starts, and the test answers the desktop's consent
dialog as the presenter would (through the accessibility bus). Portals of
RemoteDesktop version 2 (Debian 13) keep the consent: the dialog offers to
remember it (on by default), and the program keeps the portal's restore
token for the sessions that follow."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wlharness  # noqa: E402
from harness import BUILD_DIR, PROGRAM, SOURCE_DIR, get, jpeg_size, parse, wait_until  # noqa: E402

session = None
LOST = "Orvantis has no control of this desktop"
REFUSED = "Orvantis may not control this desktop"


def setUpModule():
    global session
    # The program's desktop file, as its package installs it, before the
    # portal starts: a portal with the host app registry (1.19.3 and later)
    # keeps consent under the app id only for a program it finds one for.
    user = wlharness.ensure_user()
    apps = os.path.join(user.pw_dir, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(SOURCE_DIR, "packaging", "linux", "com.orvantis.Orvantis.desktop")) as f:
        entry = f.read().replace("Exec=orvantis", "Exec=" + os.path.abspath(PROGRAM))
    with open(os.path.join(apps, "com.orvantis.Orvantis.desktop"), "w") as f:
        f.write(entry)
    for top in (os.path.join(user.pw_dir, ".local"), os.path.join(user.pw_dir, ".local", "share"), apps):
        os.chown(top, user.pw_uid, user.pw_gid)
    session = wlharness.start_session("gnome")


def tearDownModule():
    if session:
        session.stop()


def no_answer(port, path, timeout=15):
    """True when the program closes the connection without any answer."""
    try:
        return get(port, path, timeout=timeout) == b""
    except ConnectionError:
        return True


def token_file(program):
    return os.path.join(program.home, ".config", "orvantis", "remote-desktop-restore-token")


class Portal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keeps_consent = session.portal_version("org.freedesktop.portal.RemoteDesktop") >= 2
        cls.registers = b"org.freedesktop.host.portal.Registry" in session.run(
            ["gdbus", "introspect", "--session", "-d", "org.freedesktop.portal.Desktop", "-o",
             "/org/freedesktop/portal/desktop"])

    def start_program(self):
        program = session.program()
        self.addCleanup(program.cleanup)
        self.program = program
        program.start()
        self.assertEqual(program.backend_line(), "orvantis: desktop backend: portal")
        return program

    def granted(self, count=1):
        wait_until(lambda: self.program.output().count("portal: remote control granted") >= count, 60, step=0.2,
                   what="the program to get remote control")

    def focus(self, probe):
        """Gives the probe's window (centred) the keyboard and the pointer.
        The shell may (re)open its overview as windows come and go: leave it
        until the window has both."""
        def focused():
            session.leave_overview()
            if probe.keyboard_focus and not probe.pointer_inside:
                session.desktop("pointer", "960", "540")
                time.sleep(0.5)
            return probe.keyboard_focus and probe.pointer_inside

        wait_until(focused, 40, step=1, what="the Wayland probe to get the keyboard and the pointer")

    def fail_with_logs(self, probe=None):
        sys.stderr.write("--- program output ---\n" + self.program.output() + session.describe_failure())
        if probe:
            sys.stderr.write("--- Wayland probe ---\n" + "".join(probe.raw[-40:]))
        # ORVANTIS_KEEP_SCREEN=FILE.ppm keeps Mutter's picture of the screen
        # at the failure (in a folder the session's user may write to).
        if os.environ.get("ORVANTIS_KEEP_SCREEN"):
            try:
                session.desktop("screenshot", os.environ["ORVANTIS_KEEP_SCREEN"])
            except AssertionError as e:
                sys.stderr.write(str(e))

    def test_refused_dialog_ends_in_the_notice_and_the_page_still_serves(self):
        # Cancelled, or shared with "Allow remote interaction" left off (as
        # the dialog offers it): either way the phone cannot turn slides.
        for answer in ("cancel",):
            with self.subTest(answer=answer):
                program = self.start_program()
                try:
                    session.desktop("answer", answer)
                    session.desktop("window", REFUSED)
                    status, _, _, body = parse(get(program.port, "/"))
                    self.assertEqual(status, "HTTP/1.1 200 OK")
                    self.assertIn(b"Welcome to Orvantis", body)
                    # Commands go on through XWayland, as on a desktop
                    # without the portal: the page answers them.
                    status, _, _, body = parse(get(program.port, "/next"))
                    self.assertIn(b"Done Command: Next Slide", body)
                    # Nothing kept: the next start asks again.
                    self.assertFalse(os.path.exists(token_file(program)))
                except BaseException:
                    self.fail_with_logs()
                    raise
                finally:
                    program.cleanup()

    def screen_size(self, port, path):
        """The size of the screenshot /getss gives, or None for a 404."""
        status, _, _, body = parse(get(port, path, timeout=30))
        return jpeg_size(body) if status == "HTTP/1.1 200 OK" else None

    def keys_reach(self, probe, port, within=None):
        """/next reaches the focused Wayland window: at once, or, for a
        portal that stalls on its own (xdg-desktop-portal 1.20 stops
        answering for over a minute after PipeWire restarted), within
        `within` seconds, each key that went down coming up again."""
        before = len(probe.events)
        if within is None:
            status, _, _, body = parse(get(port, "/next"))
            self.assertIn(b"Done Command: Next Slide", body)
            self.assertEqual(probe.read_events(before + 2)[before:], ["KEY_DOWN Next", "KEY_UP Next"])
            return
        wait_until(lambda: not no_answer(port, "/next", timeout=5), within, step=1, what="a command carried out")
        events = probe.settle(quiet=1.5)[before:]
        self.assertTrue(events and events == ["KEY_DOWN Next", "KEY_UP Next"] * (len(events) // 2), events)

    def no_box(self):
        """No message box of the program's in front of the audience."""
        r = subprocess.run(session.as_user(["/usr/bin/python3", session.helper, "window", LOST, "1"]),
                           env=session.user_env(), capture_output=True)
        self.assertNotEqual(r.returncode, 0, "a box came up during the talk")

    def test_commands_reach_a_wayland_window_and_screenshots_show_the_screen(self):
        program = self.start_program()
        probe = None
        try:
            # Commands that come while the dialog is open are not carried
            # out: the connection closes without an answer.
            self.assertTrue(no_answer(program.port, "/next"))
            # Input first, then the screen, each in a dialog of its own.
            session.desktop("answer", "share")
            self.granted()
            session.desktop("answer", "share")
            wait_until(lambda: "portal: screen cast granted" in program.output(), 60, step=0.2,
                       what="the screen cast")
            token = token_file(program)
            if self.keeps_consent:
                with open(token) as f:
                    kept = f.read().strip()
                self.assertTrue(kept)
                self.assertEqual(os.stat(token).st_mode & 0o777, 0o600)
                # Where the portal registers programs, the consent is kept
                # under the program's own name, not under an empty one.
                if self.registers:
                    grant = session.run(["gdbus", "call", "--session", "-d", "org.freedesktop.impl.portal.PermissionStore",
                                         "-o", "/org/freedesktop/impl/portal/PermissionStore", "-m",
                                         "org.freedesktop.impl.portal.PermissionStore.Lookup", "remote-desktop",
                                         kept]).decode()
                    self.assertIn("'com.orvantis.Orvantis': ['yes']", grant)
            else:
                self.assertFalse(os.path.exists(token))
            cast_token = os.path.join(os.path.dirname(token), "screen-cast-restore-token")
            self.assertTrue(os.path.exists(cast_token))
            # The probe comes after the program's window, which would take
            # the focus from it.
            session.desktop("window", "Orvantis")
            probe = wlharness.WaylandProbe(session)
            self.addCleanup(probe.stop)
            self.focus(probe)
            for path, text in (("/next", b"Done Command: Next Slide"), ("/prev", b"Done Command: Previous Slide"),
                               ("/click", b"Done Command:  Mouse Click")):
                status, _, _, body = parse(get(program.port, path))
                self.assertEqual(status, "HTTP/1.1 200 OK")
                self.assertIn(text, body)
            self.assertEqual(probe.settle(quiet=1.5),
                             ["KEY_DOWN Next", "KEY_UP Next", "KEY_DOWN Prior", "KEY_UP Prior",
                              "BUTTON_DOWN left", "BUTTON_UP left"])

            # The screenshot is the monitor as Mutter itself sees it.
            status, _, headers, jpeg = parse(get(program.port, "/getss1", timeout=30))
            self.assertEqual(status, "HTTP/1.1 200 OK")
            tmp = tempfile.mkdtemp(prefix="orvantis-gnome-")
            self.addCleanup(shutil.rmtree, tmp, True)
            os.chown(tmp, session.user.pw_uid, session.user.pw_gid)
            with open(os.path.join(tmp, "program.jpg"), "wb") as f:
                f.write(jpeg)
            reference = os.path.join(tmp, "mutter.ppm")
            session.desktop("screenshot", reference)
            compare = subprocess.run([os.path.join(BUILD_DIR, "tests", "wayland", "jpeg_vs_ppm"),
                                      os.path.join(tmp, "program.jpg"), reference], capture_output=True, text=True)
            self.assertEqual(compare.returncode, 0, compare.stdout + compare.stderr)
            sys.stderr.write("/getss against Mutter's own screen cast: " + compare.stdout)
            figures = dict(f.split("=") for f in compare.stdout.split()[2:])
            self.assertTrue(compare.stdout.startswith("1920x1080 1920x1080"), compare.stdout)
            # JPEG noise at quality 75; the clock may turn over between
            # the two pictures, which moves the 99th percentile not at all.
            self.assertLess(float(figures["mean"]), 4, compare.stdout)
            self.assertLess(float(figures["p99"]), 40, compare.stdout)

            # The screen changes under the talk: the monitor turned to
            # portrait and back, WirePlumber restarted, PipeWire restarted.
            # Keys go on at once, no box and no dialog come, and the
            # screenshot shows the screen as it is within a few seconds.
            session.desktop("monitor", "transform", "1")
            self.keys_reach(probe, program.port)
            wait_until(lambda: self.screen_size(program.port, "/getss2") == (1080, 1920), 20, step=0.5,
                       what="a portrait screenshot")
            session.desktop("monitor", "transform", "0")
            self.keys_reach(probe, program.port)
            wait_until(lambda: self.screen_size(program.port, "/getss3") == (1920, 1080), 20, step=0.5,
                       what="an upright screenshot")
            for media in ("wireplumber", "pipewire"):
                session.restart_media(media)
                self.keys_reach(probe, program.port, within=120 if media == "pipewire" else None)
                wait_until(lambda: self.screen_size(program.port, "/getss4") == (1920, 1080), 30, step=0.5,
                           what="a screenshot after %s restarted" % media)
            self.no_box()
            self.assertEqual(program.output().count("portal: asking for remote control"), 1)

            # The desktop's end of the remote control goes away (its portal
            # backend ends): no box, the next command asks at the PC for
            # control (never through the token, as after a Stop), and the
            # screen cast comes back without a dialog.
            backend = session.session_process("xdg-desktop-portal-gnome")
            self.assertIsNotNone(backend)
            os.kill(backend, 15)
            wait_until(lambda: "the desktop's portal backend went away" in program.output(), 20, step=0.2,
                       what="the program to see the desktop's end go")
            status, _, _, body = parse(get(program.port, "/"))
            self.assertIn(b"Welcome to Orvantis", body)
            self.assertTrue(no_answer(program.port, "/next"))
            session.desktop("answer", "share")
            self.granted(2)
            self.no_box()
            self.focus(probe)
            probe.settle(1.0)  # the new session's devices waking up
            self.keys_reach(probe, program.port)
            wait_until(lambda: self.screen_size(program.port, "/getss5") == (1920, 1080), 30, step=0.5,
                       what="the screen after the portal came back")
            # Closing the window ends the program, session and stream with it.
            session.desktop("close", "Orvantis")
            self.assertEqual(program.proc.wait(30), 0)
        except BaseException:
            self.fail_with_logs(probe)
            raise


if __name__ == "__main__":
    wlharness.main("gnome")
