"""A stand-in for xdg-desktop-portal's remote desktop, screen cast and host
registry, on a private session bus, for the portal backend's tests: it
answers as a desktop would and can be told to refuse, fail, never answer,
freeze (SIGSTOP it) or close a session on cue. Run with the system's
python3 (it needs GObject introspection):

  stand_in_portal.py BUS_ADDRESS

Every call it gets goes to standard output as one JSON line
{"call": METHOD, "args": [...]}, so a test sees what the program asked
for and in which order. Its control interface, org.orvantis.StandIn at
/control on the same bus name:

  Set(key, value)         how it behaves from now on (see BEHAVIOUR)
  CloseSessions(kind)     the desktop ends every session of kind
                          "remote" or "cast" (their Closed signal)
  Answer(kind, response)  answers the Start of kind that waits
                          (start_remote or start_cast "wait")
  Waiting(kind) -> b      whether a Start of kind waits for its answer
"""

import json
import sys

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"

BEHAVIOUR = {
    "rd_version": "2",
    "devices": "3",
    # The first N reads of AvailableDeviceTypes say 0, as a portal whose
    # desktop backend is being started again does.
    "devices_zero_reads": "0",
    # grant | cancel | error | view (granted without keyboard and pointer) | wait
    "start_remote": "grant",
    "start_cast": "error",
    # A method whose next Response never comes ("" for none).
    "no_response_once": "",
    "registry": "yes",
}

XML = """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyPointerMotion"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <property name="version" type="u" access="read"/>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="OpenPipeWireRemote"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="h" direction="out"/></method>
    <property name="version" type="u" access="read"/>
    <property name="AvailableSourceTypes" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
  </interface>
  <interface name="org.orvantis.StandIn">
    <method name="Set"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
    <method name="CloseSessions"><arg type="s" direction="in"/></method>
    <method name="Answer"><arg type="s" direction="in"/><arg type="u" direction="in"/></method>
    <method name="Waiting"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
</node>
"""

NODE = Gio.DBusNodeInfo.new_for_xml(XML)


def interface(name):
    return NODE.lookup_interface(name)


class StandIn:
    def __init__(self, bus):
        self.bus = bus
        self.sessions = {}   # path -> (kind, registration id)
        self.requests = {}   # path -> registration id
        self.waiting = {}    # kind -> (request path, session path)
        self.tokens = 0
        self.device_reads = 0
        registry = self.register(PATH, "org.freedesktop.portal.RemoteDesktop")
        self.register(PATH, "org.freedesktop.portal.ScreenCast")
        self.registry_id = self.register(PATH, "org.freedesktop.host.portal.Registry")
        self.register("/control", "org.orvantis.StandIn")
        del registry

    def register(self, path, name):
        return self.bus.register_object(path, interface(name), self.on_call, self.on_property, None)

    @staticmethod
    def log(call, *args):
        print(json.dumps({"call": call, "args": list(args)}), flush=True)

    # -- properties -------------------------------------------------------
    def on_property(self, bus, sender, path, iface, name):
        if iface == "org.freedesktop.portal.RemoteDesktop" and name == "version":
            return GLib.Variant("u", int(BEHAVIOUR["rd_version"]))
        if iface == "org.freedesktop.portal.RemoteDesktop" and name == "AvailableDeviceTypes":
            self.device_reads += 1
            zero = self.device_reads <= int(BEHAVIOUR["devices_zero_reads"])
            return GLib.Variant("u", 0 if zero else int(BEHAVIOUR["devices"]))
        if iface == "org.freedesktop.portal.ScreenCast":
            return GLib.Variant("u", 4 if name == "version" else 1)
        return GLib.Variant("u", 1)

    # -- requests and sessions ----------------------------------------------
    def request_path(self, sender, options):
        token = options.get("handle_token") or "t%d" % self.new_token()
        return "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)

    def new_token(self):
        self.tokens += 1
        return self.tokens

    def respond(self, path, response, results, method):
        """The Response on `path`, after the call has returned."""
        if BEHAVIOUR["no_response_once"] == method:
            BEHAVIOUR["no_response_once"] = ""
            self.log("(no response)", method)
            return
        reg = self.bus.register_object(path, interface("org.freedesktop.portal.Request"), self.on_call, None, None)
        self.requests[path] = reg

        def send():
            if path in self.requests:
                self.bus.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                                     GLib.Variant("(ua{sv})", (response, results)))
                self.bus.unregister_object(self.requests.pop(path))
            return False

        GLib.idle_add(send)

    def on_call(self, bus, sender, path, iface, method, params, invocation):
        args = params.unpack()
        if iface != "org.orvantis.StandIn":
            self.log(("%s.%s" % (iface.rsplit(".", 1)[1], method)), *[a if not isinstance(a, dict) else
                                                                   {k: str(v) for k, v in a.items()} for a in args])
        try:
            handler = getattr(self, "do_%s_%s" % (iface.rsplit(".", 1)[1], method))
        except AttributeError:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        handler(sender, path, args, invocation)

    def kind_of(self, iface_short):
        return "remote" if iface_short == "RemoteDesktop" else "cast"

    def create_session(self, kind, sender, args, invocation):
        options = args[0]
        request = self.request_path(sender, options)
        session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options.get("session_handle_token", "s"))
        self.sessions[session] = (kind, self.bus.register_object(session, interface("org.freedesktop.portal.Session"),
                                                                  self.on_call, None, None))
        invocation.return_value(GLib.Variant("(o)", (request,)))
        self.respond(request, 0, {"session_handle": GLib.Variant("s", session)},
                     "CreateSession")

    def do_RemoteDesktop_CreateSession(self, sender, path, args, invocation):
        self.create_session("remote", sender, args, invocation)

    def do_ScreenCast_CreateSession(self, sender, path, args, invocation):
        self.create_session("cast", sender, args, invocation)

    def select(self, method, sender, args, invocation):
        request = self.request_path(sender, args[1])
        invocation.return_value(GLib.Variant("(o)", (request,)))
        self.respond(request, 0 if args[0] in self.sessions else 2, {}, method)

    def do_RemoteDesktop_SelectDevices(self, sender, path, args, invocation):
        self.select("SelectDevices", sender, args, invocation)

    def do_ScreenCast_SelectSources(self, sender, path, args, invocation):
        self.select("SelectSources", sender, args, invocation)

    def start(self, kind, sender, args, invocation):
        session, _, options = args
        request = self.request_path(sender, options)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        mode = BEHAVIOUR["start_remote" if kind == "remote" else "start_cast"]
        if mode == "wait":
            self.waiting[kind] = (request, session)
            reg = self.bus.register_object(request, interface("org.freedesktop.portal.Request"), self.on_call,
                                           None, None)
            self.requests[request] = reg
            return
        self.answer_start(kind, request, {"grant": 0, "view": 0, "cancel": 1}.get(mode, 2), mode == "view")

    def answer_start(self, kind, request, response, view=False):
        results = {}
        if response == 0 and kind == "remote":
            results = {"devices": GLib.Variant("u", 0 if view else int(BEHAVIOUR["devices"])),
                       "restore_token": GLib.Variant("s", "remote-token-%d" % self.new_token())}
        elif response == 0:
            results = {"streams": GLib.Variant("a(ua{sv})", [(42, {})]),
                       "restore_token": GLib.Variant("s", "cast-token-%d" % self.new_token())}
        if request in self.requests:
            self.bus.unregister_object(self.requests.pop(request))
        self.respond(request, response, results, "Start")

    def do_RemoteDesktop_Start(self, sender, path, args, invocation):
        self.start("remote", sender, args, invocation)

    def do_ScreenCast_Start(self, sender, path, args, invocation):
        self.start("cast", sender, args, invocation)

    def do_ScreenCast_OpenPipeWireRemote(self, sender, path, args, invocation):
        invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "no media server here")

    def notify(self, invocation, args):
        session = args[0]
        if session not in self.sessions:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such session")
            return
        invocation.return_value(None)

    def do_RemoteDesktop_NotifyKeyboardKeysym(self, sender, path, args, invocation):
        self.notify(invocation, args)

    def do_RemoteDesktop_NotifyPointerButton(self, sender, path, args, invocation):
        self.notify(invocation, args)

    def do_RemoteDesktop_NotifyPointerMotion(self, sender, path, args, invocation):
        self.notify(invocation, args)

    def do_Registry_Register(self, sender, path, args, invocation):
        if BEHAVIOUR["registry"] != "yes":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownInterface", "no registry")
            return
        invocation.return_value(None)

    def do_Request_Close(self, sender, path, args, invocation):
        if path in self.requests:
            self.bus.unregister_object(self.requests.pop(path))
        for kind, (request, _) in list(self.waiting.items()):
            if request == path:
                del self.waiting[kind]
        invocation.return_value(None)

    def do_Session_Close(self, sender, path, args, invocation):
        self.end_session(path, emit=False)
        invocation.return_value(None)

    def end_session(self, path, emit):
        kind, reg = self.sessions.pop(path, (None, None))
        if reg is None:
            return
        if emit:
            self.bus.emit_signal(None, path, "org.freedesktop.portal.Session", "Closed", GLib.Variant("(a{sv})", ({},)))
        self.bus.unregister_object(reg)

    # -- control ------------------------------------------------------------
    def do_StandIn_Set(self, sender, path, args, invocation):
        BEHAVIOUR[args[0]] = args[1]
        invocation.return_value(None)

    def do_StandIn_CloseSessions(self, sender, path, args, invocation):
        for session, (kind, _) in list(self.sessions.items()):
            if kind == args[0]:
                self.end_session(session, emit=True)
        invocation.return_value(None)

    def do_StandIn_Answer(self, sender, path, args, invocation):
        kind, response = args
        request, _ = self.waiting.pop(kind, (None, None))
        if request:
            self.answer_start(kind, request, response)
        invocation.return_value(None)

    def do_StandIn_Waiting(self, sender, path, args, invocation):
        invocation.return_value(GLib.Variant("(b)", (args[0] in self.waiting,)))


def main():
    bus = Gio.DBusConnection.new_for_address_sync(
        sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    StandIn(bus)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, PORTAL, Gio.BusNameOwnerFlags.NONE, lambda *a: print("READY", flush=True),
                                   lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
