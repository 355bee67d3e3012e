"""The program in a headless sway session (a wlroots compositor) with
XWayland, run by an ordinary user as on a real sway desktop: keys and
clicks reach the native Wayland window that has the focus, and the
screenshot is the compositor's picture of its output."""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wlharness  # noqa: E402
from harness import BUILD_DIR, get, jpeg_size, parse, wait_until  # noqa: E402

session = None


def setUpModule():
    global session
    session = wlharness.start_session("sway")


def tearDownModule():
    if session:
        session.stop()


def report(program, probe=None):
    sys.stderr.write("--- program output ---\n" + program.output())
    if probe:
        sys.stderr.write("--- probe output ---\n" + "".join(probe.raw[-40:]))
    sys.stderr.write(session.describe_failure())


def ppm_size(ppm):
    return tuple(int(v) for v in ppm.split(b"\n", 2)[1].split())


def assert_same_picture(test, jpeg, ppm):
    """The program's JPEG is the compositor's PPM picture, up to JPEG noise."""
    test.assertEqual(jpeg_size(jpeg), ppm_size(ppm))
    with tempfile.TemporaryDirectory() as tmp:
        shot, reference = os.path.join(tmp, "ss.jpg"), os.path.join(tmp, "grim.ppm")
        with open(shot, "wb") as f:
            f.write(jpeg)
        with open(reference, "wb") as f:
            f.write(ppm)
        compare = subprocess.run([os.path.join(BUILD_DIR, "tests", "wayland", "jpeg_vs_ppm"), shot, reference],
                                 capture_output=True, text=True, timeout=30)
    test.assertEqual(compare.returncode, 0, compare.stdout + compare.stderr)
    figures = dict(f.split("=") for f in compare.stdout.split()[2:])
    # JPEG noise only (about 0.4 on average, 6 at the 99th percentile
    # here); a window out of place, another output, a picture turned or red
    # and blue swapped on the desktop's blue is far beyond.
    test.assertLess(float(figures["mean"]), 2.0, compare.stdout)
    test.assertLess(int(figures["p99"]), 24, compare.stdout)


class Outputs(unittest.TestCase):
    """The primary display as outputs come, move and turn while the program
    runs; each test puts the session back to its one 1920x1080 output."""

    @classmethod
    def setUpClass(cls):
        cls.program = session.program()
        try:
            cls.program.start()
            session.window_of(cls.program.proc.pid)
        except BaseException:
            report(cls.program)
            cls.program.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.program.cleanup()

    def run(self, result=None):
        failures = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > failures:
            report(self.program)
        return outcome

    def shot_of(self, output, size):
        """The program's screenshot and grim's picture of `output`, once the
        output has the logical `size`."""
        wait_until(lambda: ppm_size(session.screenshot_ppm(output)) == size, 10, step=0.2,
                   what="%s to be %dx%d" % ((output,) + size))
        reference = session.screenshot_ppm(output)
        status, _, _, body = parse(get(self.program.port, "/getss1"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        return body, reference

    def test_the_output_at_the_layouts_origin_is_the_primary_one(self):
        # A second output, red, announced after the first, put at the
        # origin with the first moved to its right.
        before = {o["name"] for o in json.loads(session.swaymsg(message_type="get_outputs"))}
        session.swaymsg("create_output")
        added = wait_until(lambda: [o["name"] for o in json.loads(session.swaymsg(message_type="get_outputs"))
                                    if o["name"] not in before], 10, step=0.1, what="the new output")[0]
        try:
            session.swaymsg("output", added, "mode", "1280x720", "bg", "#cc3333", "solid_color")
            session.swaymsg("output", "HEADLESS-1", "position", "1280", "0")
            session.swaymsg("output", added, "position", "0", "0")
            body, reference = self.shot_of(added, (1280, 720))
            assert_same_picture(self, body, reference)
        finally:
            session.swaymsg("output", added, "disable")
            session.swaymsg("output", "HEADLESS-1", "position", "0", "0")
        body, reference = self.shot_of("HEADLESS-1", (1920, 1080))
        assert_same_picture(self, body, reference)

    def test_a_turned_output_is_shown_upright(self):
        session.swaymsg("output", "HEADLESS-1", "transform", "90")
        try:
            body, reference = self.shot_of("HEADLESS-1", (1080, 1920))
            assert_same_picture(self, body, reference)
        finally:
            session.swaymsg("output", "HEADLESS-1", "transform", "normal")


class WlrootsBackend(unittest.TestCase):
    """The program on its own backend, with a native Wayland window (the
    probe) beside its own window, holding the focus, the pointer over it."""

    @classmethod
    def setUpClass(cls):
        cls.program = session.program()
        cls.probe = None
        try:
            cls.program.start()
            # The program's window first, so that the probe, shown after
            # it, gets the focus.
            session.window_of(cls.program.proc.pid)
            cls.probe = wlharness.WaylandProbe(session)
            wait_until(lambda: session.window_of(cls.probe.proc.pid)[2], 10, step=0.1, what="the probe's focus")
            session.point_at(cls.probe.proc.pid)
            wait_until(lambda: cls.probe.pointer_inside and cls.probe.keyboard_focus, 10, step=0.1,
                       what="the probe to have the keyboard and the pointer")
        except BaseException:
            report(cls.program, cls.probe)
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.probe:
            cls.probe.stop()
        cls.program.cleanup()

    def setUp(self):
        self.probe.settle(0.2)
        self.probe.events.clear()

    def run(self, result=None):
        failures = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > failures:
            report(self.program, self.probe)
        return outcome

    def test_the_backend_is_named_wlroots_with_its_screen_copy_protocol(self):
        self.assertEqual(self.program.backend_line(), "orvantis: desktop backend: wlroots")
        # sway 1.11 and later (wlroots 0.19) offer ext-image-copy-capture-v1.
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "sway"], capture_output=True,
                                 text=True).stdout
        newer = tuple(int(v) for v in re.match(r"(?:\d+:)?(\d+)\.(\d+)", version).groups()) >= (1, 11)
        self.assertEqual([line for line in self.program.output().splitlines()
                          if line.startswith("orvantis: wlroots: ")],
                         ["orvantis: wlroots: screen copies through " +
                          ("ext-image-copy-capture-v1" if newer else "zwlr_screencopy_manager_v1")])

    def test_keys_and_the_click_reach_the_focused_wayland_window_once_each(self):
        port = self.program.port
        _, _, _, body = parse(get(port, "/next?"))
        self.assertIn(b"Done Command: Next Slide", body)
        self.assertEqual(self.probe.read_events(2), ["KEY_DOWN Next", "KEY_UP Next"])
        _, _, _, body = parse(get(port, "/prev?"))
        self.assertIn(b"Done Command: Previous Slide", body)
        self.assertEqual(self.probe.read_events(4)[2:], ["KEY_DOWN Prior", "KEY_UP Prior"])
        _, _, _, body = parse(get(port, "/click?"))
        self.assertIn(b"Done Command:  Mouse Click", body)
        self.assertEqual(self.probe.read_events(6)[4:], ["BUTTON_DOWN left", "BUTTON_UP left"])
        # Nothing more: no key twice, no stray release.
        self.assertEqual(len(self.probe.settle(0.5)), 6, self.probe.events)

    def test_the_screenshot_is_the_compositors_picture_of_the_output(self):
        # The screen is not uniform: the probe's checkerboard and the
        # program's window on the desktop's blue.
        reference = session.screenshot_ppm()
        status, _, _, body = parse(get(self.program.port, "/getss1"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        assert_same_picture(self, body, reference)


class X11WindowInTheSession(unittest.TestCase):
    def test_keys_and_the_click_reach_a_focused_xwayland_window_too(self):
        # Many presentation programs still run through XWayland: what the
        # compositor's virtual devices send reaches them as well.
        program = session.program()
        xev = None
        try:
            program.start()
            session.window_of(program.proc.pid)
            xev = session.spawn(["xev", "-event", "keyboard", "-event", "button"], stdout=subprocess.PIPE,
                                text=True)
            wait_until(lambda: session.window_of(xev.pid)[2], 20, step=0.1, what="xev's window to have the focus")
            session.point_at(xev.pid)
            for path in ("/next?", "/prev?", "/click?"):
                self.assertEqual(parse(get(program.port, path))[0], "HTTP/1.1 200 OK")
            # xev prints each event as a few lines; its first says what it is.
            lines = []
            threading.Thread(target=lambda: lines.extend(xev.stdout), daemon=True).start()
            wait_until(lambda: any(line.startswith("ButtonRelease") for line in lines[:-2]), 10, step=0.1,
                       what="xev to see the click")
            events = [(line.split()[0], detail) for line, detail in zip(lines, lines[2:])
                      if line.startswith(("KeyPress", "KeyRelease", "ButtonPress", "ButtonRelease"))]
            self.assertEqual([(kind, d.split("keysym ")[1].split(")")[0] if "keysym" in d else d.split(",")[1].strip())
                              for kind, d in events],
                             [("KeyPress", "0xff56, Next"), ("KeyRelease", "0xff56, Next"),
                              ("KeyPress", "0xff55, Prior"), ("KeyRelease", "0xff55, Prior"),
                              ("ButtonPress", "button 1"), ("ButtonRelease", "button 1")])
        except BaseException:
            report(program)
            raise
        finally:
            if xev:
                xev.terminate()
                xev.wait(10)
                xev.stdout.close()
            program.cleanup()


class ForcedBackend(unittest.TestCase):
    def test_orvantis_backend_x11_forces_x11_in_a_wayland_session(self):
        program = session.program()
        try:
            program.start(env={"ORVANTIS_BACKEND": "x11"})
            self.assertEqual(program.backend_line(), "orvantis: desktop backend: x11 (ORVANTIS_BACKEND)")
            status, _, _, _ = parse(get(program.port, "/"))
            self.assertEqual(status, "HTTP/1.1 200 OK")
        except BaseException:
            report(program)
            raise
        finally:
            program.cleanup()


if __name__ == "__main__":
    wlharness.main("sway")
