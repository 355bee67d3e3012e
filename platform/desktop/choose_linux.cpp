// Picks the desktop backend of a Linux session by what the session offers,
// not by the desktop's name:
//   no WAYLAND_DISPLAY                          X11, as on any X desktop;
//   a compositor with virtual keyboard, virtual pointer and screencopy
//   protocols (wlroots: sway, Hyprland, river, labwc, Wayfire)   wlroots;
//   a desktop portal with remote control (GNOME, KDE)            portal;
//   none of these                               X11 through XWayland, which
//   reaches X11 programs only, and a notice that says so.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/desktop/Announce.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/portal/PortalBackend.h"
#include "platform/desktop/wlroots/WlrootsBackend.h"
#include "platform/desktop/x11/X11Backend.h"

namespace orvantis {

namespace {

// Names the backend on standard error, with why it was chosen when that
// is not plain, and hands it on.
DesktopBackend Announce(DesktopBackend backend, const std::string& note)
{
    AnnounceDesktopBackend(backend.name, note);
    return backend;
}

}  // namespace

DesktopBackend CreateDesktopBackend(const DesktopNoticeSink& notices)
{
    const char* forced = std::getenv("ORVANTIS_BACKEND");
    const std::string force = forced ? forced : "";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool waylandSession = wayland && *wayland;

    if (force == "x11")
        return Announce(CreateX11Backend(), "ORVANTIS_BACKEND");
    if (!force.empty() && force != "wlroots" && force != "portal")
        std::fprintf(stderr, "orvantis: ORVANTIS_BACKEND=%s is not one of x11, wlroots, portal: ignored\n",
                     forced);
    const bool anyForced = force == "wlroots" || force == "portal";
    if (!waylandSession && !anyForced)
        return Announce(CreateX11Backend(), "");

    std::string why;
    if (force.empty() || force == "wlroots") {
        std::string whyNot;
        if (std::optional<DesktopBackend> backend = CreateWlrootsBackend(whyNot)) {
            if (WlrootsCannotClick(*backend) && notices)
                notices(DesktopNotice{DesktopNoticeKind::ClickUnavailable, true});
            return Announce(std::move(*backend), force.empty() ? "" : "ORVANTIS_BACKEND");
        }
        why += "wlroots: " + whyNot;
    }
    // The portal answers in its own time: it is probed in the background,
    // and says itself which backend is in use.
    if (force.empty() || force == "portal") {
        // Outside a Wayland session (the portal forced) X11 is no fallback
        // to warn about.
        DesktopNoticeSink told = [notices, waylandSession](DesktopNotice notice) {
            if (notices && (waylandSession || notice.kind != DesktopNoticeKind::WaylandWithoutBackend))
                notices(notice);
        };
        return CreatePortalBackend(told, CreateX11Backend, why);
    }
    return Announce(CreateX11Backend(), why);
}

}  // namespace orvantis
