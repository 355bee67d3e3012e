#pragma once
// The desktop facilities of this session: one input injector and one screen
// grabber from the same backend, chosen once at start-up by probing what the
// session offers (Win32 on Windows; on Linux X11, a wlroots compositor's
// virtual devices and screencopy, or the desktop portal's remote-control
// session with its screen stream).

#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/InputInjector.h"
#include "platform/desktop/ScreenGrabber.h"

namespace orvantis {

// What the person at the PC is to be told about the desktop.
enum class DesktopNoticeKind {
    // A Wayland session offers neither a compositor's virtual devices nor
    // the portal's remote control: commands and screenshots go through
    // XWayland and reach X11 programs only.
    WaylandWithoutBackend,
    // The presenter refused remote control in the desktop's dialog: the
    // same, until the next start.
    RemoteControlRefused,
    // The program has no remote control just now: the desktop ended it (its
    // sharing indicator's Stop, the desktop's portal going away) or did not
    // grant it. The phone's next command asks for it again at the PC.
    RemoteControlLost,
    // Remote control is back after one of the two above.
    RemoteControlBack,
    // The presenter refused to share the screen: no screenshots.
    ScreenshotsRefused,
    // The desktop cannot share its screen: no screenshots.
    ScreenshotsUnavailable,
    // The desktop's screen sharing ended (a monitor changed, its media
    // server restarted) and is being restored; screenshots meanwhile fail.
    ScreenshotsInterrupted,
    // Screenshots work again.
    ScreenshotsBack,
    // The desktop takes keys but no clicks (it offers no virtual pointer).
    ClickUnavailable,
};

struct DesktopNotice {
    DesktopNoticeKind kind;
    // Raised at start, while the presenter is at the PC answering the
    // desktop's dialogs; otherwise during the talk.
    bool atStartUp;
};

// Receives notices; may be called on any thread, also after start-up.
using DesktopNoticeSink = std::function<void(DesktopNotice)>;

struct DesktopBackend {
    std::string name;  // "windows", "x11", "wlroots" or "portal"
    std::unique_ptr<InputInjector> input;
    std::unique_ptr<ScreenGrabber> grabber;
};

// Probes the session and builds its backend; never fails (a backend that
// cannot reach anything drops input and grabs nothing). On Linux the
// environment variable ORVANTIS_BACKEND (x11, wlroots or portal) forces one.
// The chosen backend is named on standard error.
DesktopBackend CreateDesktopBackend(const DesktopNoticeSink& notices);

}  // namespace orvantis
