"""The program in a headless labwc session, a wlroots compositor other than
sway, run by an ordinary user: keys and the click reach the native Wayland
window that has the focus, the screenshot is the compositor's picture of
its output, and the program names the screen-copy protocol it took
(ext-image-copy-capture-v1 where labwc offers it, from labwc 0.9 on, with
wlroots 0.19; else zwlr_screencopy_manager_v1). Debian 12 has no labwc: there
the module skips."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wlharness  # noqa: E402
from harness import get, parse, wait_until  # noqa: E402
from test_wlroots import assert_same_picture  # noqa: E402

session = None


def setUpModule():
    global session
    session = wlharness.start_session("labwc")


def tearDownModule():
    if session:
        session.stop()


def labwc_version():
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "labwc"], capture_output=True, text=True).stdout
    m = re.match(r"(?:\d+:)?(\d+)\.(\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


class Labwc(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = session.program()
        cls.probe = None
        try:
            cls.program.start()
            cls.program.backend_line()
            # Shown after the program's window, the probe gets the focus;
            # maximized, it has the pointer too.
            cls.probe = wlharness.WaylandProbe(session)
            wait_until(lambda: cls.probe.pointer_inside and cls.probe.keyboard_focus, 10, step=0.1,
                       what="the probe to have the keyboard and the pointer")
        except BaseException:
            cls.report()
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.probe:
            cls.probe.stop()
        cls.program.cleanup()

    @classmethod
    def report(cls):
        sys.stderr.write("--- program output ---\n" + cls.program.output())
        if cls.probe:
            sys.stderr.write("--- probe output ---\n" + "".join(cls.probe.raw[-40:]))
        sys.stderr.write(session.describe_failure())

    def run(self, result=None):
        failures = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > failures:
            self.report()
        return outcome

    def test_the_backend_is_wlroots_with_the_newest_screen_copy_labwc_offers(self):
        self.assertEqual(self.program.backend_line(), "orvantis: desktop backend: wlroots")
        protocol = "ext-image-copy-capture-v1" if labwc_version() >= (0, 9) else "zwlr_screencopy_manager_v1"
        lines = self.program.output().splitlines()
        self.assertEqual([line for line in lines if line.startswith("orvantis: wlroots: ")],
                         ["orvantis: wlroots: screen copies through " + protocol])

    def test_keys_and_the_click_reach_the_focused_window_and_the_screenshot_is_labwcs_picture(self):
        self.probe.settle(0.2)
        self.probe.events.clear()
        port = self.program.port
        self.assertIn(b"Done Command: Next Slide", parse(get(port, "/next?"))[3])
        self.assertIn(b"Done Command: Previous Slide", parse(get(port, "/prev?"))[3])
        self.assertIn(b"Done Command:  Mouse Click", parse(get(port, "/click?"))[3])
        self.assertEqual(self.probe.read_events(6), ["KEY_DOWN Next", "KEY_UP Next", "KEY_DOWN Prior",
                                                     "KEY_UP Prior", "BUTTON_DOWN left", "BUTTON_UP left"])
        reference = session.screenshot_ppm()
        status, _, _, body = parse(get(port, "/getss1"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        assert_same_picture(self, body, reference)


if __name__ == "__main__":
    wlharness.main("labwc")
