"""A client of the desktop portal that says what it sees, for looking into
how a desktop's RemoteDesktop and ScreenCast portals behave: run as the
session's user, with the system's python3, inside the session's
environment (RUNDIR/env).

  portal_probe.py
      Reads commands from standard input, one a line, and prints what
      happens as JSON lines on standard output ({"t": seconds, "ev": ...}):

      versions                     the portals' interface versions
      props                        their versions and available device,
                                   source and cursor types
      register APP_ID              org.freedesktop.host.portal.Registry.Register
      rd NAME [token=T] [persist=N] [types=N] [sources]
                                   a RemoteDesktop session: CreateSession,
                                   SelectDevices (persist_mode 2 where the
                                   interface has version 2, unless persist=
                                   says), SelectSources of a monitor only
                                   with "sources", Start
      sc NAME [token=T] [persist=N] [stream]
                                   a ScreenCast session: CreateSession,
                                   SelectSources (monitor, multiple false,
                                   persist_mode 2 where version >= 4), Start;
                                   "stream" then opens the PipeWire remote
                                   and pulls frames with GStreamer
      keys NAME [KEYSYM]           NotifyKeyboardKeysym press and release
                                   (default Page_Down)
      click NAME                   NotifyPointerButton left press and release
      wake NAME                    a tap of Shift and a pointer move there and
                                   back, which make the desktop create the
                                   session's devices
      close NAME                   Session.Close
      frames NAME                  the frames counted so far, the stream's state
      quit

      Every session's Closed signal is reported, as are the GStreamer
      pipeline's errors and state changes. Dialogs are answered beside it
      (gnome_desktop.py answer); a command waits for its own answer, so
      commands run one after the other.

Started as the session's user with pipes to stdin and stdout, e.g. from a
root script: session.spawn(["/usr/bin/python3", "-u", "portal_probe.py"],
stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True).
"""

import json
import os
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
T0 = time.monotonic()


def say(ev, **kw):
    print(json.dumps(dict(t=round(time.monotonic() - T0, 2), ev=ev, **kw), default=str), flush=True)


def plain(value):
    """A GVariant's unpacked value as JSON can show it."""
    if isinstance(value, GLib.Variant):
        value = value.unpack()
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


class Probe:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.counter = 0
        self.sessions = {}   # name -> dict(handle, kind, pipeline, frames)
        self.loop = GLib.MainLoop()
        self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Session", "Closed", None, None,
                                  Gio.DBusSignalFlags.NONE, self.on_closed)
        Gst.init(None)

    # -- D-Bus --------------------------------------------------------------
    def call(self, iface, method, args, reply=None, fds=None, timeout=30000):
        if fds is not None:
            result, out_fds = self.bus.call_with_unix_fd_list_sync(
                PORTAL, PATH, iface, method, args, GLib.VariantType(reply) if reply else None,
                Gio.DBusCallFlags.NONE, timeout, fds, None)
            return result, out_fds
        return self.bus.call_sync(PORTAL, PATH, iface, method, args, GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, timeout, None)

    def version(self, iface):
        try:
            v = self.bus.call_sync(PORTAL, PATH, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", (iface, "version")), None, Gio.DBusCallFlags.NONE, 10000,
                                   None).unpack()[0]
            return v
        except GLib.Error as e:
            return "error: " + e.message

    def token(self, prefix):
        self.counter += 1
        return "probe_%s_%d_%d" % (prefix, os.getpid(), self.counter)

    def request(self, iface, method, build_args, what, timeout=180):
        """Calls a portal method that answers through a Request's Response
        signal; returns (code, results) or raises on an error reply."""
        handle_token = self.token("req")
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (self.sender, handle_token)
        answer = {}
        loop = GLib.MainLoop()

        def response(_c, _s, _p, _i, _n, params):
            code, results = params.unpack()
            answer["code"], answer["results"] = code, results
            loop.quit()

        sub = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path, None,
                                        Gio.DBusSignalFlags.NONE, response)
        t = time.monotonic()
        try:
            self.call(iface, method, build_args(handle_token), "(o)")
        except GLib.Error as e:
            self.bus.signal_unsubscribe(sub)
            say("error", what=what, message=e.message)
            raise
        timer = GLib.timeout_add_seconds(timeout, loop.quit)
        loop.run()
        if "code" in answer:
            GLib.source_remove(timer)
        self.bus.signal_unsubscribe(sub)
        if "code" not in answer:
            say("no-response", what=what, seconds=timeout)
            raise RuntimeError("no response")
        say("response", what=what, code=answer["code"], results=plain(answer["results"]),
            seconds=round(time.monotonic() - t, 2))
        return answer["code"], answer["results"]

    def on_closed(self, _c, _s, path, _i, _n, params):
        names = [n for n, s in self.sessions.items() if s["handle"] == path]
        say("closed", session=names[0] if names else path, details=plain(params))

    # -- sessions -------------------------------------------------------------
    def create(self, iface, name, kind):
        session_token = self.token("s")
        code, results = self.request(iface, "CreateSession", lambda h: GLib.Variant("(a{sv})", ({
            "handle_token": GLib.Variant("s", h), "session_handle_token": GLib.Variant("s", session_token)},)),
            name + ".CreateSession")
        if code != 0:
            return None
        handle = results["session_handle"]
        self.sessions[name] = dict(handle=handle, kind=kind, pipeline=None, frames=0, state=None)
        return handle

    def select_sources(self, iface, name, handle, persist, token, version_needed, version):
        opts = {"types": GLib.Variant("u", 1), "multiple": GLib.Variant("b", False)}
        if persist is None:
            persist = 2 if version >= version_needed else 0
        if persist:
            opts["persist_mode"] = GLib.Variant("u", persist)
        if token:
            opts["restore_token"] = GLib.Variant("s", token)
        say("select-sources", session=name, persist_mode=persist, restore_token=token)
        return self.request(iface, "SelectSources", lambda h: GLib.Variant("(oa{sv})", (handle, dict(
            opts, handle_token=GLib.Variant("s", h)))), name + ".SelectSources")[0]

    def rd(self, name, token=None, persist=None, types=3, sources=False):
        iface = "org.freedesktop.portal.RemoteDesktop"
        version = self.version(iface)
        handle = self.create(iface, name, "rd")
        if handle is None:
            return
        opts = {"types": GLib.Variant("u", types)}
        if persist is None:
            persist = 2 if version >= 2 else 0
        if persist:
            opts["persist_mode"] = GLib.Variant("u", persist)
        if token:
            opts["restore_token"] = GLib.Variant("s", token)
        say("select-devices", session=name, types=types, persist_mode=persist, restore_token=token)
        code = self.request(iface, "SelectDevices", lambda h: GLib.Variant("(oa{sv})", (handle, dict(
            opts, handle_token=GLib.Variant("s", h)))), name + ".SelectDevices")[0]
        if code != 0:
            return
        if sources:
            sc_version = self.version("org.freedesktop.portal.ScreenCast")
            if self.select_sources("org.freedesktop.portal.ScreenCast", name, handle, 0, None, 99,
                                   sc_version) != 0:
                return
        code, results = self.request(iface, "Start", lambda h: GLib.Variant("(osa{sv})", (handle, "", {
            "handle_token": GLib.Variant("s", h)})), name + ".Start", timeout=300)
        if code == 0:
            self.sessions[name]["devices"] = results.get("devices")

    def sc(self, name, token=None, persist=None, stream=False):
        iface = "org.freedesktop.portal.ScreenCast"
        version = self.version(iface)
        handle = self.create(iface, name, "sc")
        if handle is None:
            return
        if self.select_sources(iface, name, handle, persist, token, 4, version) != 0:
            return
        code, results = self.request(iface, "Start", lambda h: GLib.Variant("(osa{sv})", (handle, "", {
            "handle_token": GLib.Variant("s", h)})), name + ".Start", timeout=300)
        if code != 0 or not stream:
            return
        streams = results.get("streams") or []
        if not streams:
            say("no-streams", session=name)
            return
        node = streams[0][0]
        result, fds = self.call(iface, "OpenPipeWireRemote", GLib.Variant("(oa{sv})", (handle, {})), "(h)",
                                fds=Gio.UnixFDList())
        fd = fds.get(result.unpack()[0])
        self.watch_stream(name, fd, node)

    def watch_stream(self, name, fd, node):
        s = self.sessions[name]
        pipeline = Gst.parse_launch("pipewiresrc fd=%d path=%d always-copy=true ! videoconvert ! "
                                    "appsink name=sink emit-signals=true max-buffers=1 drop=true sync=false"
                                    % (fd, node))
        sink = pipeline.get_by_name("sink")

        def sample(appsink):
            appsink.emit("pull-sample")
            if s["frames"] == 0:
                say("first-frame", session=name)
            s["frames"] += 1
            return Gst.FlowReturn.OK

        sink.connect("new-sample", sample)
        bus = pipeline.get_bus()
        bus.add_signal_watch()

        def message(_bus, msg):
            if msg.type == Gst.MessageType.ERROR:
                err, debug = msg.parse_error()
                say("stream-error", session=name, message=err.message, debug=debug, frames=s["frames"])
            elif msg.type == Gst.MessageType.EOS:
                say("stream-eos", session=name, frames=s["frames"])
            elif msg.type == Gst.MessageType.STATE_CHANGED and msg.src == pipeline:
                _old, new, _pending = msg.parse_state_changed()
                s["state"] = new.value_nick
                say("stream-state", session=name, state=new.value_nick, frames=s["frames"])
            elif msg.type == Gst.MessageType.WARNING:
                err, debug = msg.parse_warning()
                say("stream-warning", session=name, message=err.message)

        bus.connect("message", message)
        s["pipeline"] = pipeline
        pipeline.set_state(Gst.State.PLAYING)
        say("stream-opened", session=name, node=node)

    def notify(self, name, method, args_sig, args):
        s = self.sessions.get(name)
        if s is None:
            say("error", what=method, message="no session " + name)
            return
        try:
            self.call("org.freedesktop.portal.RemoteDesktop", method,
                      GLib.Variant(args_sig, (s["handle"], {}) + tuple(args)))
            say("notified", session=name, method=method, args=list(args))
        except GLib.Error as e:
            say("error", what=name + "." + method, message=e.message)

    def keys(self, name, keysym=0xff56):
        for state in (1, 0):
            self.notify(name, "NotifyKeyboardKeysym", "(oa{sv}iu)", (keysym, state))
            time.sleep(0.05)

    def click(self, name):
        for state in (1, 0):
            self.notify(name, "NotifyPointerButton", "(oa{sv}iu)", (0x110, state))
            time.sleep(0.05)

    def close(self, name):
        s = self.sessions.get(name)
        if s is None:
            return
        if s["pipeline"]:
            s["pipeline"].set_state(Gst.State.NULL)
        try:
            self.bus.call_sync(PORTAL, s["handle"], "org.freedesktop.portal.Session", "Close", None, None,
                               Gio.DBusCallFlags.NONE, 10000, None)
            say("closed-by-us", session=name)
        except GLib.Error as e:
            say("error", what=name + ".Close", message=e.message)

    def register(self, app_id):
        try:
            self.bus.call_sync(PORTAL, PATH, "org.freedesktop.host.portal.Registry", "Register",
                               GLib.Variant("(sa{sv})", (app_id, {})), None, Gio.DBusCallFlags.NONE, 10000, None)
            say("registered", app_id=app_id)
        except GLib.Error as e:
            say("error", what="Register", message=e.message, domain=str(e.domain), code=e.code)

    # -- the command loop -----------------------------------------------------
    def command(self, line):
        words = line.split()
        if not words:
            return True
        cmd, args = words[0], words[1:]
        kw = dict(a.split("=", 1) for a in args[1:] if "=" in a)
        flags = [a for a in args[1:] if "=" not in a]
        try:
            if cmd == "versions":
                say("versions", **{i: self.version("org.freedesktop.portal." + i)
                                   for i in ("RemoteDesktop", "ScreenCast")})
            elif cmd == "props":
                out = {}
                for iface, names in (("RemoteDesktop", ("AvailableDeviceTypes", "version")),
                                     ("ScreenCast", ("AvailableSourceTypes", "AvailableCursorModes", "version"))):
                    for n in names:
                        try:
                            out[iface + "." + n] = self.bus.call_sync(
                                PORTAL, PATH, "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", ("org.freedesktop.portal." + iface, n)), None,
                                Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
                        except GLib.Error as e:
                            out[iface + "." + n] = "error: " + e.message
                say("props", **out)
            elif cmd == "register":
                self.register(args[0])
            elif cmd == "rd":
                self.rd(args[0], token=kw.get("token"), persist=int(kw["persist"]) if "persist" in kw else None,
                        types=int(kw.get("types", 3)), sources="sources" in flags)
            elif cmd == "sc":
                self.sc(args[0], token=kw.get("token"), persist=int(kw["persist"]) if "persist" in kw else None,
                        stream="stream" in flags)
            elif cmd == "keys":
                self.keys(args[0], int(args[1], 0) if len(args) > 1 else 0xff56)
            elif cmd == "wake":
                self.keys(args[0], 0xffe1)
                for dx in (1.0, -1.0):
                    self.notify(args[0], "NotifyPointerMotion", "(oa{sv}dd)", (dx, 0.0))
            elif cmd == "click":
                self.click(args[0])
            elif cmd == "close":
                self.close(args[0])
            elif cmd == "frames":
                s = self.sessions.get(args[0], {})
                state = None
                if s.get("pipeline"):
                    state = s["pipeline"].get_state(0)[1].value_nick
                say("frames", session=args[0], frames=s.get("frames"), state=state)
            elif cmd == "quit":
                self.loop.quit()
                return False
            else:
                say("error", what="command", message="unknown: " + line)
        except Exception as e:  # noqa: BLE001 - the driver reads it
            say("exception", what=line, message="%s: %s" % (type(e).__name__, e))
        say("done", command=line)
        return True

    def run(self):
        stdin = GLib.IOChannel.unix_new(0)

        def readable(channel, condition):
            if condition & (GLib.IO_HUP | GLib.IO_ERR):
                self.loop.quit()
                return False
            line = channel.readline()
            if not line:
                self.loop.quit()
                return False
            return self.command(line.strip())

        GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, readable)
        say("ready", bus=self.bus.get_unique_name())
        self.loop.run()


if __name__ == "__main__":
    Probe().run()
