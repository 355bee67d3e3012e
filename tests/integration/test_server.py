"""Start-up, the single-instance guard and the listening server, with the
real program under a private X display."""

import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import Program, exchange, get, hold_port, parse, wait_until  # noqa: E402

display = harness.VirtualDisplay()


def setUpModule():
    display.start()


def tearDownModule():
    display.stop()


class StartUp(unittest.TestCase):
    def setUp(self):
        self.programs = []
        self.held = []

    def tearDown(self):
        result = self._outcome.result
        failed = any(test is self for test, _ in result.failures + result.errors)
        for p in self.programs:
            if failed or not self._outcome.success:
                sys.stderr.write("--- program output ---\n" + p.output())
            p.cleanup()
        for s in self.held:
            s.close()

    def program(self, **kw):
        p = Program(**kw)
        self.programs.append(p)
        return p

    def test_window_appears_and_serves_on_port_80(self):
        p = self.program().start()
        self.assertEqual(p.port, 80)
        p.main_window()
        status, _, headers, body = parse(get(80, "/"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn(b"Welcome to Orvantis", body)
        self.assertEqual(p.close(), 0)

    def test_falls_back_to_8888_silently_when_80_is_taken(self):
        self.held.append(hold_port(80))
        p = self.program().start()
        self.assertEqual(p.port, 8888)
        p.main_window()
        time.sleep(0.5)
        self.assertEqual(harness.find_windows("Failed to access port for OrvantisServer..."), [])
        status, _, _, _ = parse(get(8888, "/"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(p.close(), 0)

    def test_both_ports_taken_shows_the_failure_box_then_the_window(self):
        self.held += [hold_port(80), hold_port(8888)]
        p = self.program().start(wait_port=False)
        box = harness.wait_window("Failed to access port for OrvantisServer...")
        # The main window comes only after the box is closed.
        self.assertEqual(harness.find_windows("Orvantis"), [])
        harness.press_return_in(box)
        p.main_window()
        self.assertIsNone(p.proc.poll())
        self.assertEqual(p.close(), 0)

    def test_second_start_is_refused_and_the_first_keeps_serving(self):
        first = self.program().start()
        first.main_window()
        second = self.program(workdir=first.workdir, home=first.home)
        second.start(wait_port=False)
        box = harness.wait_window("Already Running...")
        harness.press_return_in(box)
        second.proc.wait(15)  # it ends without a window of its own
        self.assertEqual(len(harness.find_windows("Orvantis")), 1)
        status, _, _, _ = parse(get(80, "/"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(first.close(), 0)
        # Once the first has ended, a new start succeeds.
        third = self.program(workdir=first.workdir, home=first.home).start()
        third.main_window()
        self.assertEqual(third.close(), 0)

    def test_a_restart_right_after_serving_gets_port_80_again(self):
        first = self.program().start()
        self.assertEqual(first.port, 80)
        for path in ("/", "/bg.gif", "/nothing"):
            parse(get(80, path))
        self.assertEqual(first.close(), 0)
        # The program closed those connections itself, so their ends on its
        # side wait out TIME_WAIT; the new listener must not mind them.
        waiting = subprocess.run(["ss", "-Htn", "state", "time-wait", "( sport = :80 )"], capture_output=True,
                                 text=True).stdout
        self.assertTrue(waiting.strip(), "nothing in TIME_WAIT: the test proves nothing")
        second = self.program(workdir=first.workdir, home=first.home).start()
        self.assertEqual(second.port, 80)
        self.assertEqual(parse(get(80, "/"))[0], "HTTP/1.1 200 OK")
        self.assertEqual(second.close(), 0)

    def test_a_wayland_session_is_told_once_what_cannot_work_and_then_served(self):
        # A Wayland session whose compositor and portal cannot be reached.
        p = self.program().start(env={"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-gone",
                                      "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"})
        box = harness.wait_window("Orvantis on Wayland")
        # Phones are served while the notice is open.
        self.assertEqual(parse(get(p.port, "/"))[0], "HTTP/1.1 200 OK")
        harness.press_return_in(box)
        wait_until(lambda: not harness.find_windows("Orvantis on Wayland"), 10, what="the notice to close")
        p.main_window()
        self.assertEqual(parse(get(p.port, "/next?"))[0], "HTTP/1.1 200 OK")
        self.assertEqual(p.close(), 0)

    def test_a_display_without_key_injection_is_told_once_and_pages_still_come(self):
        plain = os.environ["DISPLAY"]
        bare = harness.VirtualDisplay(extra_args=["-extension", "XTEST"]).start()  # the tools' display now
        try:
            p = self.program().start()
            harness.wait_window("Orvantis cannot send keys or clicks")
            self.assertEqual(parse(get(p.port, "/"))[0], "HTTP/1.1 200 OK")
            self.assertEqual(harness.jpeg_size(parse(get(p.port, "/getss1"))[3]), (1920, 1080))
            # Without XTEST no key can close the box: end the program.
            p.kill()
        finally:
            bare.stop()
            os.environ["DISPLAY"] = plain

    def test_command_line_arguments_are_ignored(self):
        p = self.program()
        p.proc = subprocess.Popen([harness.PROGRAM, "--help", "-x", "/nonsense"], cwd=p.workdir,
                                  env=harness.program_env(p.home), stdout=p.log, stderr=subprocess.STDOUT)
        wait_until(lambda: harness.port_open(80), 20, what="port 80")
        p.main_window()
        self.assertEqual(p.close(), 0)


class RunScript(unittest.TestCase):
    """scripts/run.sh, as a user runs it from a terminal (its install and
    build steps skipped: the build under test is used as it is)."""

    SERVICE = "org.orvantis.test.Lingering"

    def start_script(self, env_extra, drop_display=False):
        self.home = tempfile.mkdtemp(prefix="orvantis-run-")
        # A service the private session bus finds among the user's data
        # and starts on request (start_a_service_on_the_bus).
        data = os.path.join(self.home, ".local", "share")
        services = os.path.join(data, "dbus-1", "services")
        os.makedirs(services)
        with open(os.path.join(services, self.SERVICE + ".service"), "w") as f:
            f.write("[D-BUS Service]\nName=%s\nExec=/bin/sleep 60\n" % self.SERVICE)
        # Every process the script starts inherits this mark, also one that
        # leaves the script's process group (a session bus daemon).
        self.mark = "ORVANTIS_RUN_MARK=%s" % os.path.basename(self.home)
        env = harness.program_env(self.home, dict(env_extra, ORVANTIS_NO_BUILD="1",
                                                  ORVANTIS_BUILD_DIR=harness.BUILD_DIR,
                                                  ORVANTIS_RUN_MARK=os.path.basename(self.home),
                                                  XDG_DATA_HOME=data,
                                                  DBUS_SESSION_BUS_ADDRESS=None))
        if drop_display:
            env.pop("DISPLAY", None)
        # A session of its own, like a terminal's foreground job: Ctrl-C is
        # a SIGINT to the whole group.
        self.script = subprocess.Popen(["bash", os.path.join(harness.SOURCE_DIR, "scripts", "run.sh")], env=env,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                       start_new_session=True)
        lines = []
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            line = self.script.stdout.readline()
            if not line:
                break
            lines.append(line)
            if "Ctrl-C ends Orvantis" in line:
                break
        self.start_a_service_on_the_bus()
        return "".join(lines)

    def start_a_service_on_the_bus(self):
        """Has the program's private bus start a service, as the toolkit has
        it start its accessibility bus: one that outlives the bus by a
        minute, as one that is slow to notice its bus ending would."""
        app = wait_until(lambda: [int(p.split()[0]) for p in self.left_running() if p.split()[1] == "orvantis"],
                         10, what="the program")[0]
        with open("/proc/%d/environ" % app, "rb") as f:
            env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        address = env.get(b"DBUS_SESSION_BUS_ADDRESS")
        self.assertIsNotNone(address, "the program runs without a private session bus")
        subprocess.run(["dbus-send", "--bus=" + address.decode(), "--dest=" + self.SERVICE, "/",
                        self.SERVICE + ".Start"], check=True, timeout=10)
        wait_until(lambda: [p for p in self.left_running() if p.split()[1] == "sleep"], 10,
                   what="the bus to start the service")

    def tearDown(self):
        if self.script.poll() is None:
            os.killpg(self.script.pid, signal.SIGKILL)
            self.script.wait(10)
        for process in self.left_running():
            os.kill(int(process.split()[0]), signal.SIGKILL)
        self.script.stdout.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def left_running(self):
        """The processes the script started that still run, as "pid name":
        those that carry its mark, and any other of its process group or
        session. (A zombie has ended: it only waits for its parent.)"""
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    stat = f.read()
                with open("/proc/%s/environ" % pid, "rb") as f:
                    marked = self.mark.encode() in f.read().split(b"\0")
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            state, _, group, session = stat[stat.rindex(")") + 2:].split()[:4]
            if state != "Z" and (marked or self.script.pid in (int(group), int(session))):
                left.append("%s %s" % (pid, name))
        return left

    @staticmethod
    def running(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def assert_nothing_left_running(self):
        # At once: the script has exited, and it is to end what it started
        # before it does.
        self.assertEqual(self.left_running(), [], "still running after the script exited")

    def listener_pid(self, port):
        out = subprocess.run(["ss", "-Hltnp", "( sport = :%d )" % port], capture_output=True, text=True).stdout
        return int(out.split("pid=")[1].split(",")[0])

    def test_reports_the_port_orvantis_took_and_ends_it_on_ctrl_c(self):
        held = hold_port(80)  # another web server on the PC
        try:
            out = self.start_script({})
            self.assertIn("Orvantis is serving on port 8888.", out)
            # Only the loopback interface is up: no URL a phone could use.
            self.assertIn("Not Connected to LAN or WIFI", out)
            self.assertNotIn("127.0.0.1", out)
            app = self.listener_pid(8888)
            os.killpg(self.script.pid, signal.SIGINT)
            self.assertEqual(self.script.wait(15), 130)
            self.assertFalse(self.running(app), "Orvantis still runs after the script exited")
            self.assert_nothing_left_running()
        finally:
            held.close()

    def test_on_a_display_without_a_session_bus_nothing_outlives_it(self):
        # A bare X server or ssh -X: the toolkit would start a bus of its
        # own, which would live on until the display ends.
        out = self.start_script({})
        self.assertIn("Orvantis is serving on port 80.", out)
        self.script.send_signal(signal.SIGTERM)
        self.assertEqual(self.script.wait(15), 143)
        self.assert_nothing_left_running()

    def run_without_a_display_and_end_it(self, end, status):
        out = self.start_script({}, drop_display=True)
        self.assertIn("running on the virtual display", out)
        self.assertIn("Orvantis is serving on port 80.", out)
        number = out.split("virtual display :")[1].split()[0]
        with open("/tmp/.X%s-lock" % number) as f:
            xvfb = int(f.read().strip())
        app = self.listener_pid(80)
        end()
        self.assertEqual(self.script.wait(15), status)
        for pid, what in ((app, "Orvantis"), (xvfb, "the virtual display")):
            self.assertFalse(self.running(pid), what + " still runs after the script exited")
        # No session bus was set: none may outlive the script, nor what the
        # bus started (the toolkit's accessibility bus).
        self.assert_nothing_left_running()

    def test_without_a_display_it_makes_one_and_ends_both_on_sigterm(self):
        self.run_without_a_display_and_end_it(lambda: self.script.send_signal(signal.SIGTERM), 143)

    def test_without_a_display_it_makes_one_and_ends_both_on_ctrl_c(self):
        # Ctrl-C in a terminal: SIGINT to the script's whole process group.
        self.run_without_a_display_and_end_it(lambda: os.killpg(self.script.pid, signal.SIGINT), 130)


class Connections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.p = Program().start()
        cls.p.main_window()

    @classmethod
    def tearDownClass(cls):
        cls.p.cleanup()

    def test_idle_connection_is_closed_after_about_two_seconds(self):
        s = harness.connect(80)
        start = time.monotonic()
        s.settimeout(10)
        data = s.recv(100)
        elapsed = time.monotonic() - start
        s.close()
        self.assertEqual(data, b"", "an idle connection gets no answer")
        self.assertGreater(elapsed, 1.5)
        self.assertLess(elapsed, 4.0)

    def test_request_in_two_parts_is_judged_by_the_first(self):
        s = harness.connect(80)
        s.sendall(b"GE")
        time.sleep(0.3)
        s.sendall(b"T / HTTP/1.1\r\n\r\n")
        s.settimeout(10)
        self.assertEqual(s.recv(100), b"")
        s.close()

    def test_thousands_of_idle_connections_do_not_block_the_next_request(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 4500:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
        idle = []
        try:
            for _ in range(2000):
                idle.append(harness.connect(80))
            start = time.monotonic()
            status, _, _, body = parse(get(80, "/"))
            took = time.monotonic() - start
            self.assertEqual(status, "HTTP/1.1 200 OK")
            self.assertIn(b"Welcome to Orvantis", body)
            sys.stderr.write("next request after 2000 idle connections: %.1f ms\n" % (took * 1000))
            # Well before the idle connections time out (2 s). A sanitizer
            # build starts its threads far more slowly, so only the answer
            # itself counts there.
            if not os.environ.get("ORVANTIS_SANITIZED"):
                self.assertLess(took, 1.0, "the request waited behind the idle connections")
        finally:
            for s in idle:
                s.close()
        # Every worker ends once its idle connection has timed out.
        wait_until(lambda: self.p.threads() < 20, 15, step=0.2, what="the workers to end")
        self.assertIsNone(self.p.proc.poll())


class Teardown(unittest.TestCase):
    def test_closing_the_window_while_connections_arrive_exits_cleanly(self):
        p = Program().start()
        try:
            p.main_window()
            status, took = harness.close_while_hammered(
                p, (b"/", b"/next?", b"/getss1", b"/click?", b"/bg.gif", b"/"))
            self.assertEqual(status, 0, p.output())
            self.assertLess(took, 10)
        finally:
            p.cleanup()


if __name__ == "__main__":
    unittest.main()
