"""The portal backend against a stand-in portal of the test's own
(stand_in_portal.py) on a private session bus: the real program under a
private X display, with the portal forced (ORVANTIS_BACKEND=portal) as on a
GNOME or KDE Wayland desktop. The stand-in refuses, fails, freezes or ends
its sessions on cue, which no real desktop does when asked."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import Program, get, parse, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"
NEXT_DOWN = ["RemoteDesktop.NotifyKeyboardKeysym", 0xff56, 1]
NEXT_UP = ["RemoteDesktop.NotifyKeyboardKeysym", 0xff56, 0]
REFUSED = "Orvantis may not control this desktop"

display = harness.VirtualDisplay()


def setUpModule():
    if subprocess.run([SYSTEM_PYTHON, "-c", "from gi.repository import Gio"], capture_output=True).returncode:
        raise unittest.SkipTest("the stand-in portal needs python3-gi (scripts/install-deps.sh test installs it)")
    display.start()


def tearDownModule():
    display.stop()


def no_answer(port, path, timeout=15):
    """True when the program closes the connection without any answer."""
    try:
        return get(port, path, timeout=timeout) == b""
    except ConnectionError:
        return True


class StandInPortal:
    """A private session bus with the stand-in on it."""

    def __init__(self, tmp, **behaviour):
        self.address = "unix:path=" + os.path.join(tmp, "bus")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--address=" + self.address, "--nofork",
                                     "--nopidfile"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(os.path.join(tmp, "bus")), 10, what="the session bus")
        self.proc = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, "stand_in_portal.py"), self.address],
                                     stdout=subprocess.PIPE, text=True)
        self.lines = []
        ready = threading.Event()

        def read():
            for line in self.proc.stdout:
                if line.startswith("READY"):
                    ready.set()
                elif line.startswith("{"):
                    self.lines.append(json.loads(line))

        threading.Thread(target=read, daemon=True).start()
        assert ready.wait(10), "the stand-in portal did not start"
        for key, value in behaviour.items():
            self.set(key, value)

    def control(self, method, *args):
        subprocess.run(["gdbus", "call", "--address", self.address, "-d", "org.freedesktop.portal.Desktop", "-o",
                        "/control", "-m", "org.orvantis.StandIn." + method] + [str(a) for a in args],
                       check=True, capture_output=True, timeout=10)

    def set(self, key, value):
        self.control("Set", key, value)

    def calls(self, name=None):
        return [c for c in list(self.lines) if name is None or c["call"] == name]

    def keys(self):
        """The keysym notifications, as [call, keysym, state]."""
        return [[c["call"], c["args"][2], c["args"][3]] for c in self.calls("RemoteDesktop.NotifyKeyboardKeysym")
                if c["args"][2] != 0xffe1]  # not the Shift that wakes the keyboard

    def waiting(self, kind):
        out = subprocess.run(["gdbus", "call", "--address", self.address, "-d", "org.freedesktop.portal.Desktop", "-o",
                              "/control", "-m", "org.orvantis.StandIn.Waiting", kind], capture_output=True, text=True,
                             timeout=10).stdout
        return "true" in out

    def stop(self):
        for p in (self.proc, self.bus):
            if p.poll() is None:
                p.send_signal(signal.SIGCONT)
                p.terminate()
                p.wait(10)
        self.proc.stdout.close()


class PortalBackend(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="orvantis-portal-")
        self.portal = None
        self.program = None

    def tearDown(self):
        failed = not self._outcome.success or any(
            test is self for test, _ in self._outcome.result.failures + self._outcome.result.errors)
        if failed and self.program:
            sys.stderr.write("--- program output ---\n" + self.program.output())
            if self.portal:
                sys.stderr.write("--- portal calls ---\n" + "\n".join(map(json.dumps, self.portal.calls())) + "\n")
        if self.program:
            self.program.cleanup()
        if self.portal:
            self.portal.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, home=None, wait_port=True, **behaviour):
        if not self.portal:
            self.portal = StandInPortal(self.tmp, **behaviour)
        self.program = Program(home=home)
        self.program.start(wait_port=wait_port, env={"DBUS_SESSION_BUS_ADDRESS": self.portal.address,
                                                     "ORVANTIS_BACKEND": "portal", "XDG_CONFIG_HOME": None})
        return self.program

    def token_file(self, name="remote-desktop-restore-token"):
        return os.path.join(self.program.home, ".config", "orvantis", name)

    def granted(self, count=1):
        wait_until(lambda: self.program.output().count("portal: remote control granted") >= count, 20, step=0.1,
                   what="remote control")

    def test_commands_wait_for_consent_and_a_failed_screenshot_is_no_old_picture(self):
        program = self.start(start_remote="wait", start_cast="wait")
        # The program registers under its own name before any other call.
        wait_until(lambda: self.portal.waiting("remote"), 20, what="the consent dialog")
        methods = [c["call"] for c in self.portal.calls()]
        self.assertEqual(methods[0], "Registry.Register")
        self.assertEqual(self.portal.calls("Registry.Register")[0]["args"][0], "com.orvantis.Orvantis")
        # While the dialog is open: no command is carried out, and an old
        # "ss.jpg" is not sent as the screen.
        old = os.path.join(program.workdir, "ss.jpg")
        with open(old, "wb") as f:
            f.write(b"\xff\xd8 a picture from another talk \xff\xd9")
        self.assertTrue(no_answer(program.port, "/next"))
        status, _, _, body = parse(get(program.port, "/getss1"))
        self.assertEqual((status, body), ("HTTP/1.1 404 OK", b"Sorry: Can't validate your request..."))
        with open(old, "rb") as f:
            self.assertEqual(f.read(), b"\xff\xd8 a picture from another talk \xff\xd9")
        # The presenter shares: input only, kept from then on.
        selected = self.portal.calls("RemoteDesktop.SelectDevices")[0]["args"][1]
        self.assertEqual(selected.get("types"), "3")
        self.assertEqual(selected.get("persist_mode"), "2")
        self.assertNotIn("restore_token", selected)
        self.assertNotIn("ScreenCast.CreateSession", methods)  # the screen's dialog comes after
        self.portal.control("Answer", "remote", 0)
        self.granted()
        with open(self.token_file()) as f:
            self.assertRegex(f.read().strip(), r"^remote-token-\d+$")
        self.assertEqual(os.stat(self.token_file()).st_mode & 0o777, 0o600)
        _, _, _, body = parse(get(program.port, "/next"))
        self.assertIn(b"Done Command: Next Slide", body)
        wait_until(lambda: self.portal.keys() == [NEXT_DOWN, NEXT_UP], 5, what="the key through the portal")
        # Then the screen's own dialog; refused, it leaves 404 answers.
        wait_until(lambda: self.portal.waiting("cast"), 10, what="the screen cast dialog")
        self.portal.control("Answer", "cast", 1)
        wait_until(lambda: harness.find_windows("Orvantis may not show this screen"), 10, what="the notice")
        status, _, _, body = parse(get(program.port, "/getss2"))
        self.assertEqual(status, "HTTP/1.1 404 OK")

    def test_a_stop_from_the_desktop_is_not_undone_by_a_phone(self):
        home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(home, ".config", "orvantis"))
        with open(os.path.join(home, ".config", "orvantis", "remote-desktop-restore-token"), "w") as f:
            f.write("kept-token\n")
        program = self.start(home=home, start_cast="wait")
        self.granted()
        # At start the kept token is offered, with the wish to keep it.
        first = self.portal.calls("RemoteDesktop.SelectDevices")[0]["args"][1]
        self.assertEqual((first.get("restore_token"), first.get("persist_mode")), ("kept-token", "2"))
        with open(self.token_file()) as f:
            self.assertRegex(f.read().strip(), r"^remote-token-\d+$")  # the new one is kept
        windows = sorted(harness.find_windows(".*"))
        # The presenter presses Stop in the desktop's sharing indicator.
        self.portal.set("start_remote", "wait")
        self.portal.control("CloseSessions", "remote")
        # A phone's command brings the dialog to the PC, without the token,
        # and presses nothing, now or later, until the presenter answers.
        self.assertTrue(no_answer(program.port, "/next"))
        wait_until(lambda: self.portal.waiting("remote"), 10, what="the dialog at the PC")
        again = self.portal.calls("RemoteDesktop.SelectDevices")[1]["args"][1]
        self.assertNotIn("restore_token", again)
        self.assertTrue(no_answer(program.port, "/next"))
        self.assertEqual(self.portal.keys(), [])
        # No message box during the talk.
        self.assertEqual(sorted(harness.find_windows(".*")), windows)
        self.portal.control("Answer", "remote", 0)
        self.granted(2)
        _, _, _, body = parse(get(program.port, "/next"))
        self.assertIn(b"Done Command: Next Slide", body)

    def test_a_frozen_portal_delays_a_key_but_loses_nothing(self):
        program = self.start(start_cast="wait")
        self.granted()
        os.kill(self.portal.proc.pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            self.assertTrue(no_answer(program.port, "/next"))
            self.assertLess(time.monotonic() - started, 5)
            # Asked again while frozen: not waited for, not carried out.
            self.assertTrue(no_answer(program.port, "/prev"))
            self.assertEqual(program.output().count("got no answer in time"), 1)
        finally:
            os.kill(self.portal.proc.pid, signal.SIGCONT)
        # The key that went down got its up, and the session goes on.
        wait_until(lambda: self.portal.keys() == [NEXT_DOWN, NEXT_UP], 10, what="the late key")
        wait_until(lambda: "portal: the portal answers again" in program.output(), 10, what="the portal")
        _, _, _, body = parse(get(program.port, "/next"))
        self.assertIn(b"Done Command: Next Slide", body)
        self.assertEqual(len(self.portal.calls("RemoteDesktop.CreateSession")), 1)
        self.assertNotIn("notice", program.output())

    def test_refused_consent_leaves_commands_to_x11(self):
        # Cancelled, or shared without remote interaction: the presenter's
        # choice, told in a box at start; commands then go through XTEST.
        for answer in ("cancel", "view"):
            with self.subTest(answer=answer):
                program = self.start(start_remote=answer)
                harness.wait_window(REFUSED)
                _, _, _, body = parse(get(program.port, "/next"))
                self.assertIn(b"Done Command: Next Slide", body)
                self.assertEqual(self.portal.keys(), [])
                self.assertFalse(os.path.exists(self.token_file()))
                program.cleanup()
                self.program = None

    def test_a_portal_slow_to_answer_is_waited_for(self):
        # Its desktop backend still starting: no devices at first, and a
        # request whose answer never comes.
        program = self.start(devices_zero_reads="2", no_response_once="CreateSession", start_cast="wait")
        wait_until(lambda: "orvantis: desktop backend: portal" in program.output(), 30, what="the portal backend")
        self.granted()
        self.assertEqual(len(self.portal.calls("RemoteDesktop.CreateSession")), 2)


class NoAnsweringBus(unittest.TestCase):
    """The window and the server come up at once, whatever the bus does."""

    def run_against(self, env, then=None):
        tmp = tempfile.mkdtemp(prefix="orvantis-portal-")
        self.addCleanup(shutil.rmtree, tmp, True)
        program = Program()
        self.addCleanup(program.cleanup)
        started = time.monotonic()
        program.start(env=dict(env, ORVANTIS_BACKEND="portal", XDG_CONFIG_HOME=None))
        program.main_window()
        took = time.monotonic() - started
        try:
            self.assertLess(took, 3.0)
            status, _, _, _ = parse(get(program.port, "/"))
            self.assertEqual(status, "HTTP/1.1 200 OK")
            if then:
                then(program)
        except BaseException:
            sys.stderr.write("--- program output ---\n" + program.output())
            raise
        return took

    def test_a_bus_that_accepts_and_never_answers(self):
        tmp = tempfile.mkdtemp(prefix="orvantis-bus-")
        self.addCleanup(shutil.rmtree, tmp, True)
        path = os.path.join(tmp, "bus")
        server = socket.socket(socket.AF_UNIX)
        server.bind(path)
        server.listen(16)
        held = []
        stop = threading.Event()

        def accept():
            server.settimeout(0.2)
            while not stop.is_set():
                try:
                    held.append(server.accept()[0])
                except OSError:
                    pass

        t = threading.Thread(target=accept, daemon=True)
        t.start()
        self.addCleanup(lambda: (stop.set(), t.join(), server.close(), [c.close() for c in held]))

        def falls_back(program):
            wait_until(lambda: "orvantis: desktop backend: x11" in program.output(), 15, what="the X11 fallback")
            self.assertIn("the session bus does not answer", program.output())
            _, _, _, body = parse(get(program.port, "/next"))
            self.assertIn(b"Done Command: Next Slide", body)

        # GTK's accessibility bridge looks for its bus before any code of the
        # program runs: through the session bus, where it waits for ever,
        # unless the X display names the accessibility bus itself, as a
        # desktop session's bus launcher does.
        a11y = "unix:path=" + os.path.join(tmp, "a11y")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--address=" + a11y, "--nofork", "--nopidfile"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (bus.terminate(), bus.wait(10)))
        wait_until(lambda: os.path.exists(os.path.join(tmp, "a11y")), 10, what="the accessibility bus")
        harness.x("xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", a11y)
        self.addCleanup(harness.x, "xprop", "-root", "-remove", "AT_SPI_BUS")
        self.run_against({"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + path}, falls_back)

    def test_a_frozen_portal_joins_when_it_wakes(self):
        tmp = tempfile.mkdtemp(prefix="orvantis-portal-")
        self.addCleanup(shutil.rmtree, tmp, True)
        portal = StandInPortal(tmp, start_cast="wait")
        self.addCleanup(portal.stop)
        os.kill(portal.proc.pid, signal.SIGSTOP)

        def joins(program):
            time.sleep(2)
            os.kill(portal.proc.pid, signal.SIGCONT)
            wait_until(lambda: "portal: remote control granted" in program.output(), 30, what="the portal")
            _, _, _, body = parse(get(program.port, "/next"))
            self.assertIn(b"Done Command: Next Slide", body)

        self.run_against({"DBUS_SESSION_BUS_ADDRESS": portal.address}, joins)


if __name__ == "__main__":
    unittest.main()
