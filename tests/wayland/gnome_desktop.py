"""What a person at a GNOME desktop does and sees, for the GNOME tests: run
as the session's user, with the system's python3 (it needs GObject
introspection), inside the session's environment.

  gnome_desktop.py answer share|view|cancel [--dialog remote|screencast|any] [SECONDS]
      Waits for a consent dialog of the desktop portal and answers it
      through the accessibility bus, as a screen reader would, and says
      which dialog it answered. --dialog says which one to wait for:
      "remote", the remote desktop dialog (input, with or without a screen
      to share), "screencast", the screen-sharing one, "any" (the default)
      whichever comes. "share" turns on "Allow remote interaction" where
      the dialog has it, picks the monitor where it offers one and presses
      Share; "view" shares the screen with that switch off, where the
      dialog has both (elsewhere it says so and exits 1); "cancel" presses
      Cancel. Plasma 6's dialogs (KDE's portal) have no such switch:
      "share" presses Share (6.3) or Approve (6.7), "cancel" Cancel or
      Deny; its screen-sharing dialog has a button per screen, which
      "share" presses for the first screen, and nothing that refuses.
      The choice to remember the answer is left as the dialog offers it,
      on.
  gnome_desktop.py window TITLE [SECONDS]
      Waits until the program shows a window or a message box titled TITLE
      (on any desktop with the accessibility bus).
  gnome_desktop.py dismiss TITLE [SECONDS]
      The same, then presses the message box's OK.
  gnome_desktop.py close TITLE [SECONDS]
      The same, then presses the window's Close button in its title bar.
  gnome_desktop.py pointer X Y [click]
      Moves the pointer to (X, Y) through Mutter's RemoteDesktop API, and
      clicks there.
  gnome_desktop.py monitor transform 0|1
      Turns the monitor upright (0) or a quarter turn (1), through
      Mutter's DisplayConfig, as Settings does.
  gnome_desktop.py screenshot OUT.ppm
      The compositor's own picture of its monitor, through Mutter's
      ScreenCast API and PipeWire, as a binary PPM.
Exits 0 on success, 1 with a message otherwise.
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gst", "1.0")
from gi.repository import Atspi, Gio, GLib, Gst  # noqa: E402


def find(acc, pred, depth=0):
    try:
        if pred(acc):
            return acc
        count = acc.get_child_count()
    except GLib.Error:
        return None
    if depth > 25:
        return None
    for i in range(count):
        try:
            child = acc.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            found = find(child, pred, depth + 1)
            if found is not None:
                return found
    return None


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_name() == name:
                return app
        except GLib.Error:
            continue
    return None


def wait_for(what, probe, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found is not None:
            return found
        time.sleep(0.3)
    sys.exit("timed out waiting for " + what)


def role(acc, wanted, name=None):
    return acc.get_role() == wanted and (name is None or acc.get_name() == name)


def named(acc, wanted, name):
    """`acc` has one of the roles `wanted` (a role or a tuple of them) and is
    called `name`, whatever the case of its words and its mnemonic: GNOME 43
    says "Remote desktop" and names its button "_Share Share", GNOME 48
    says "Remote Desktop" and "Share"."""
    if acc.get_role() not in (wanted if isinstance(wanted, tuple) else (wanted,)):
        return False
    have, name = acc.get_name().replace("_", "").lower(), name.lower()
    return have == name or have.endswith(" " + name)


def checked(acc):
    return acc.get_state_set().contains(Atspi.StateType.CHECKED)


def has_state(acc, state):
    return acc.get_state_set().contains(state)


# A push button is a "push button" up to GNOME 48 and a "button" on GNOME 51
# (AT-SPI's newer role); GNOME 51 shows a switch as a "switch" where GNOME 43
# and 48 show a "check box".
BUTTONS = tuple(getattr(Atspi.Role, r) for r in ("PUSH_BUTTON", "BUTTON") if hasattr(Atspi.Role, r))
SWITCHES = tuple(getattr(Atspi.Role, r) for r in ("CHECK_BOX", "SWITCH") if hasattr(Atspi.Role, r))

# The consent dialogs: (portal, title, kind). "remote" asks for remote
# control (input, with or without a screen to share: GNOME's remote desktop
# dialog, Plasma's), "screencast" for a screen only.
DIALOGS = (("xdg-desktop-portal-gnome", "Remote desktop", "remote"),      # GNOME 43; GNOME 48 and 51 capitalise
           ("xdg-desktop-portal-gnome", "Screen Share", "screencast"),    # GNOME 43
           ("xdg-desktop-portal-gnome", "Share Screen", "screencast"),    # GNOME 48, 51
           ("xdg-desktop-portal-kde", "Remote control requested", "remote"),  # Plasma 6.3
           ("xdg-desktop-portal-kde", "Remote Control", "remote"),        # Plasma 6.7
           ("xdg-desktop-portal-kde", "Screen Sharing", "screencast"),    # Plasma 5.27 and 6.3
           ("xdg-desktop-portal-kde", "Share screen with", "screencast"))  # Plasma 6.7, then the program's name
ACCEPT = ("Share", "Approve")
REFUSE = ("Cancel", "Deny")
# Plasma 6's screen-sharing dialogs have neither: a button per screen
# shares that one at once, beside buttons that make a new screen or a
# region. Plasma 5.27's has Share and Cancel, and a list of the screens
# that offers no way to choose one: Share takes the one screen there is.
NOT_A_SCREEN = ("new virtual output", "rectangular region", "share virtual screen", "share region", "remove",
                "clear search")


def titled(acc, title):
    """`acc` is a window titled `title` (Plasma 6.7's screen-sharing
    dialog: the title and then the program's name, empty for a program
    that has none)."""
    if not named(acc, (Atspi.Role.FRAME, Atspi.Role.DIALOG), title):
        return acc.get_role() in (Atspi.Role.FRAME, Atspi.Role.DIALOG) and title.endswith(" with") and \
            acc.get_name().lower().startswith(title.lower())
    return True


class Dialog:
    """One consent dialog on the accessibility bus, and its controls."""

    def __init__(self, portal, title, kind, frame, accept, refuse):
        self.portal, self.title, self.kind, self.frame = portal, title, kind, frame
        self.accept, self.refuse = accept, refuse
        # "Allow remote interaction": GNOME 48 shows the switch's row and the
        # switch itself, both by that name; the switch is the one that can
        # be pressed.
        self.switches = []
        find(frame, lambda a: named(a, SWITCHES, "Allow remote interaction") and self.switches.append(a) and False)
        self.pressable = [s for s in self.switches if s.get_n_actions() > 0]
        # The monitors to pick from: rows of a list on GNOME 43, toggle
        # buttons on 48 and 51; a remote desktop dialog that shares no
        # screen has neither.
        self.monitor_list = find(frame, lambda a: role(a, Atspi.Role.LIST) and a.get_child_count() > 0 and
                                 a.get_child_at_index(0).get_role() == Atspi.Role.LIST_ITEM and
                                 a.get_child_at_index(0).get_name().lower() != "allow remote interaction")
        self.monitor_button = None if self.monitor_list else find(frame, lambda a: role(a, Atspi.Role.TOGGLE_BUTTON))

    @property
    def chooses_screen(self):
        return self.monitor_list is not None or self.monitor_button is not None

    def describe(self):
        return "the %s dialog %r of %s" % (self.kind, self.frame.get_name(), self.portal)


def open_dialog(expected):
    """The consent dialog on screen of kind `expected` (or any), or None."""
    for portal, title, kind in DIALOGS:
        if expected not in ("any", kind):
            continue
        app = application(portal)
        frame = app and find(app, lambda a: titled(a, title))
        if not frame:
            continue
        accept = next((b for b in (find(frame, lambda a, n=n: named(a, BUTTONS, n)) for n in ACCEPT) if b), None)
        refuse = next((b for b in (find(frame, lambda a, n=n: named(a, BUTTONS, n)) for n in REFUSE) if b), None)
        if accept is None and portal == "xdg-desktop-portal-kde" and kind == "screencast":
            accept = find(frame, lambda a: a.get_role() in BUTTONS and a.get_name() and
                          a.get_name().lower() not in NOT_A_SCREEN and
                          has_state(a, Atspi.StateType.SHOWING))
            if accept:
                return Dialog(portal, title, kind, frame, accept, None)
        if accept and refuse:
            return Dialog(portal, title, kind, frame, accept, refuse)
    return None


def shape(acc, depth=0):
    """The roles, names and states of `acc` and all below it."""
    try:
        mine = [(depth, acc.get_role(), acc.get_name(), acc.get_state_set().get_states())]
        children = [acc.get_child_at_index(i) for i in range(acc.get_child_count())] if depth < 25 else []
    except GLib.Error:
        return [(depth, None)]
    for child in children:
        if child is not None:
            mine += shape(child, depth + 1)
    return mine


def settled(expected):
    """The dialog once it has stopped growing: GNOME 51 shows its buttons
    first and adds the monitors to pick from a moment later, so a dialog
    answered at once looks like one that shares no screen."""
    first = open_dialog(expected)
    if first is None:
        return None
    before = shape(first.frame)
    time.sleep(1)
    again = open_dialog(expected)
    return again if again is not None and shape(again.frame) == before else None


def answer(choice, seconds, expected="any"):
    """Answers the consent dialog of kind `expected`; prints which one."""
    dialog = wait_for("the %s consent dialog" % ("portal's" if expected == "any" else expected),
                      lambda: settled(expected), seconds)
    if choice == "view" and dialog.pressable and not dialog.chooses_screen:
        # A screen chooser may come late, on a busy machine.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and not dialog.chooses_screen:
            time.sleep(0.3)
            dialog = open_dialog(dialog.kind) or dialog
    if choice == "view" and not (dialog.pressable and dialog.chooses_screen):
        sys.exit("%s: 'view' (a screen shared, remote interaction off) makes no sense there: it %s" % (
            dialog.describe(), "has no 'Allow remote interaction' switch" if not dialog.pressable else
            "shares no screen, and Share needs remote interaction on"))
    if choice == "cancel" and dialog.refuse is None:
        sys.exit("%s has no button that refuses (it closes with its window)" % dialog.describe())
    if choice != "cancel":
        if dialog.kind == "screencast":
            # Kept, for the cast the desktop ends to come back without it.
            remember = find(dialog.frame, lambda a: named(a, SWITCHES, "Remember this selection"))
            if remember is not None and not checked(remember):
                sys.exit("%s: its 'Remember this selection' is off" % dialog.describe())
        if dialog.kind == "remote" and dialog.portal == "xdg-desktop-portal-gnome":
            if not dialog.pressable:
                sys.exit("%s has no 'Allow remote interaction' switch" % dialog.describe())
            allowed = choice == "share"
            if any(checked(s) for s in dialog.switches) != allowed:
                dialog.pressable[0].do_action(0)
            wait_for("the remote interaction switch",
                     lambda: True if any(checked(s) for s in dialog.switches) == allowed else None, 10)
        if dialog.monitor_list is not None:
            selection = dialog.monitor_list.get_selection_iface()
            if selection is not None and selection.get_n_selected_children() == 0:
                selection.select_child(0)
        elif dialog.monitor_button is not None and not (checked(dialog.monitor_button) or
                                                        has_state(dialog.monitor_button, Atspi.StateType.PRESSED)):
            dialog.monitor_button.do_action(0)
        wait_for("%s to become sensitive" % dialog.accept.get_name(),
                 lambda: True if has_state(dialog.accept, Atspi.StateType.SENSITIVE) else None, 10)
    button = dialog.refuse if choice == "cancel" else dialog.accept
    # Named before the press: a dialog of Qt's has no names once it closes.
    said = "answered %s: %s (pressed %r)" % (dialog.describe(), choice, button.get_name())
    button.do_action(0)
    print(said)
    # Gone before the next dialog is looked for.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and open_dialog(dialog.kind) is not None:
        time.sleep(0.2)


def window(title, seconds, dismiss=False, close=False):
    def shown():
        app = application("orvantis")
        if app is None:
            return None
        # The main window by its title; a message box by its heading's text.
        frame = find(app, lambda a: role(a, Atspi.Role.FRAME, title) and
                     a.get_state_set().contains(Atspi.StateType.SHOWING))
        if frame is not None:
            return frame
        box = find(app, lambda a: a.get_role() in (Atspi.Role.DIALOG, Atspi.Role.ALERT))
        if box is None:
            return None
        return box if find(box, lambda a: a.get_name() == title) else None

    box = wait_for("a window titled %r" % title, shown, seconds)
    if close:
        button = find(box, lambda a: role(a, Atspi.Role.PUSH_BUTTON, "Close"))
        if button is None:
            sys.exit("the window has no Close button")
        button.do_action(0)
    if dismiss:
        ok = find(box, lambda a: role(a, Atspi.Role.PUSH_BUTTON) and a.get_name().endswith("OK"))
        if ok is None:
            sys.exit("the message box has no OK button")
        ok.do_action(0)


def monitor_size(bus):
    state = bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                          "org.gnome.Mutter.DisplayConfig", "GetCurrentState", None, None, Gio.DBusCallFlags.NONE,
                          10000, None).unpack()
    for mode in state[1][0][1]:
        if mode[6].get("is-current"):
            return mode[1], mode[2]
    raise SystemExit("no current mode of the monitor")


def pointer(x, y, click=False):
    """Puts the pointer at (x, y): a remote-desktop session of Mutter's own
    pushes it into the bottom right corner (the top left one is the shell's
    hot corner, which opens the overview), then moves it from there."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(path, interface, method, args, reply=None):
        return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                             GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000, None)

    (session,) = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", None,
                      "(o)").unpack()
    iface = "org.gnome.Mutter.RemoteDesktop.Session"
    call(session, iface, "Start", None)
    call(session, iface, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (20000.0, 20000.0)))
    time.sleep(0.2)
    width, height = monitor_size(bus)
    call(session, iface, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(x - width + 1),
                                                                               float(y - height + 1))))
    time.sleep(0.2)
    if click:
        for pressed in (True, False):
            call(session, iface, "NotifyPointerButton", GLib.Variant("(ib)", (0x110, pressed)))
            time.sleep(0.05)
    call(session, iface, "Stop", None)


def turn_monitor(transform):
    """Turns the monitor as Settings > Displays does: 0 upright, 1 a
    quarter turn (portrait), through Mutter's DisplayConfig."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(method, args, reply=None):
        return bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                             "org.gnome.Mutter.DisplayConfig", method, args,
                             GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000, None)

    serial, monitors, logical, _ = call("GetCurrentState", None).unpack()
    (connector, _, _, _), modes, _ = monitors[0][0], monitors[0][1], monitors[0][2]
    mode = next(m[0] for m in modes if m[6].get("is-current"))
    x, y, scale, _, primary, _, _ = logical[0]
    # 1: apply now, without asking to keep the change.
    call("ApplyMonitorsConfig", GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})",
                                             (serial, 1, [(x, y, scale, transform, primary,
                                                           [(connector, mode, {})])], {})))


def screenshot(out):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(path, interface, method, args, reply):
        return bus.call_sync("org.gnome.Mutter.ScreenCast" if "ScreenCast" in interface else
                             "org.gnome.Mutter.DisplayConfig", path, interface, method, args,
                             GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000, None)

    state = call("/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig", "GetCurrentState", None,
                 None).unpack()
    connector = state[1][0][0][0]
    (session,) = call("/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
                      GLib.Variant("(a{sv})", ({},)), "(o)").unpack()
    (stream,) = call(session, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                     GLib.Variant("(sa{sv})", (connector, {})), "(o)").unpack()
    nodes = []
    loop = GLib.MainLoop()

    def added(_conn, _sender, _path, _iface, _signal, params):
        nodes.append(params.unpack()[0])
        loop.quit()

    bus.signal_subscribe(None, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream, None,
                         Gio.DBusSignalFlags.NONE, added)
    call(session, "org.gnome.Mutter.ScreenCast.Session", "Start", None, None)
    GLib.timeout_add_seconds(20, loop.quit)
    loop.run()
    if not nodes:
        sys.exit("Mutter's screen cast gave no stream")
    Gst.init(None)
    pipeline = Gst.parse_launch("pipewiresrc path=%d always-copy=true ! videoconvert ! "
                                "video/x-raw,format=RGB ! appsink name=sink max-buffers=1 drop=true" % nodes[0])
    sink = pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PLAYING)
    sample = sink.emit("try-pull-sample", 20 * Gst.SECOND)
    if sample is None:
        sys.exit("Mutter's screen cast sent no frame")
    caps = sample.get_caps().get_structure(0)
    width, height = caps.get_value("width"), caps.get_value("height")
    buf = sample.get_buffer()
    ok, info = buf.map(Gst.MapFlags.READ)
    data = bytes(info.data)
    buf.unmap(info)
    pipeline.set_state(Gst.State.NULL)
    call(session, "org.gnome.Mutter.ScreenCast.Session", "Stop", None, None)
    stride = len(data) // height
    with open(out, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            f.write(data[y * stride:y * stride + width * 3])


def main():
    args = sys.argv[1:]
    dialog = "any"
    if args[:1] == ["answer"] and "--dialog" in args[2:-1]:
        i = args.index("--dialog")
        dialog = args[i + 1]
        args = args[:i] + args[i + 2:]
    if args[:1] == ["answer"] and args[1:2] in (["share"], ["view"], ["cancel"]) and len(args) <= 3 and \
            dialog in ("remote", "screencast", "any"):
        answer(args[1], float(args[2]) if len(args) > 2 else 60, dialog)
    elif args[:1] in (["window"], ["dismiss"], ["close"]) and len(args) >= 2:
        window(args[1], float(args[2]) if len(args) > 2 else 30, dismiss=args[0] == "dismiss",
               close=args[0] == "close")
    elif args[:1] == ["pointer"] and len(args) in (3, 4):
        pointer(int(args[1]), int(args[2]), click=args[3:] == ["click"])
    elif args[:2] == ["monitor", "transform"] and len(args) == 3:
        turn_monitor(int(args[2]))
    elif args[:1] == ["screenshot"] and len(args) == 2:
        screenshot(args[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
