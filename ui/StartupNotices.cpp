/*
 * Turns the desktop's state into texts for the person at the PC, each passed through _() for
 * translation. A start-up list comes from whether synthesised input works. Each backend notice
 * kind gets two texts: a message-box text, which may be empty, and a status-bar text. The
 * status-bar text is tagged with the part it belongs to, commands or screenshots, so one part can
 * be set or cleared without touching the other.
 */
#include "ui/StartupNotices.h"

#include <wx/intl.h>

namespace orvantis {

// Returns a list so a caller can show one box per entry. inputAvailable false gives exactly one
// notice; true gives an empty vector.
std::vector<StartupNotice> StartupNotices(bool inputAvailable)
{
    std::vector<StartupNotice> notices;
    if (!inputAvailable) {
        notices.push_back(
            {_("Orvantis cannot send keys or clicks"),
             _("This display does not accept synthesised key presses and mouse clicks (the X server "
               "offers no XTEST extension), so \"Next Slide\", \"Previous Slide\" and \"Mouse Click\" "
               "will not reach the slide show. The control page and its screenshots still work.\n\n"
               "Start the X server with its XTEST extension (it is on by default) to use the slide "
               "commands.")});
    }
    return notices;
}

// Only lasting trouble gets a box. Recoveries and brief interruptions fall through to a
// default-built notice whose caption is empty, which is how a caller tells that no box is needed.
StartupNotice NoticeFor(DesktopNoticeKind kind)
{
    switch (kind) {
    case DesktopNoticeKind::WaylandWithoutBackend:
        return {_("Orvantis on Wayland"),
                _("This desktop session runs on Wayland and offers Orvantis no way to send keys and "
                  "clicks or to take screenshots of its own windows: neither the compositor's virtual "
                  "keyboard, pointer and screen copy nor the desktop's remote-control portal could be "
                  "reached. Orvantis goes through X11 instead, so the commands reach only programs that "
                  "run under X11 (XWayland), and the screenshots may stay black.\n\n"
                  "To control any slide show, log in with an X11 session (\"GNOME on Xorg\" under the "
                  "gear button of the login screen), then start Orvantis again.")};
    case DesktopNoticeKind::RemoteControlRefused:
        return {_("Orvantis may not control this desktop"),
                _("The slide commands cannot reach this desktop's windows, because the desktop did not "
                  "allow remote control: restart Orvantis and choose Share in the desktop's dialog (on "
                  "GNOME with \"Allow remote interaction\" turned on).\n\n"
                  "Until then \"Next Slide\", \"Previous Slide\" and \"Mouse Click\" reach only programs "
                  "that run under X11 (XWayland), and the screenshots may stay black.")};
    case DesktopNoticeKind::RemoteControlLost:
        return {_("Orvantis has no control of this desktop"),
                _("The desktop did not grant remote control to Orvantis just now, so the phone's commands "
                  "cannot reach the slide show.\n\n"
                  "The next command from the phone asks for it again: choose Share in the desktop's "
                  "dialog.")};
    // Refused means the desktop's sharing dialog was not accepted, so a restart can help.
    // ScreenshotsUnavailable below is for a desktop that could not share at all.
    case DesktopNoticeKind::ScreenshotsRefused:
        return {_("Orvantis may not show this screen"),
                _("The desktop's screen was not shared with Orvantis, so the phone shows no screenshot. "
                  "The slide commands still work.\n\n"
                  "To see the screen on the phone, restart Orvantis and choose Share in the desktop's "
                  "screen sharing dialog.")};
    case DesktopNoticeKind::ScreenshotsUnavailable:
        return {_("Orvantis cannot show this screen"),
                _("This desktop could not share its screen with Orvantis, so the phone shows no "
                  "screenshot. The slide commands still work.\n\n"
                  "On KDE Plasma, screen sharing needs the desktop to paint with OpenGL, which it cannot "
                  "do without a graphics device it may use.")};
    // Only the click is lost here, so the message says that keys and screenshots still work.
    case DesktopNoticeKind::ClickUnavailable:
        return {_("Orvantis cannot click on this desktop"),
                _("This desktop takes synthesised keys but offers no virtual pointer, so \"Mouse Click\" "
                  "cannot reach it. \"Next Slide\", \"Previous Slide\" and the screenshots still work.")};
    // These three only end or briefly pause a problem. StatusFor gives them status-bar texts, and
    // here they produce no box.
    case DesktopNoticeKind::RemoteControlBack:
    case DesktopNoticeKind::ScreenshotsInterrupted:
    case DesktopNoticeKind::ScreenshotsBack:
        break;  // nothing for a message box: the status bar says it
    }
    // Reached after the break above and for any kind that no case returns for.
    return {};
}

// Every kind maps to exactly one part. Input covers ClickUnavailable too, because clicks are
// commands. An empty text clears that part: RemoteControlLost sets the Input text and a later
// RemoteControlBack empties it, while the Screen text stays as it was.
DesktopStatus StatusFor(DesktopNoticeKind kind)
{
    switch (kind) {
    case DesktopNoticeKind::WaylandWithoutBackend:
        return {DesktopStatus::Input, _("No way into this Wayland desktop: commands reach X11 programs only")};
    case DesktopNoticeKind::RemoteControlRefused:
        return {DesktopStatus::Input, _("Remote control refused: commands reach X11 programs only")};
    case DesktopNoticeKind::RemoteControlLost:
        return {DesktopStatus::Input,
                _("No remote control of this desktop: the phone's next command asks for it here")};
    case DesktopNoticeKind::RemoteControlBack:
        return {DesktopStatus::Input, wxString()};
    case DesktopNoticeKind::ClickUnavailable:
        return {DesktopStatus::Input, _("Mouse Click cannot reach this desktop (no virtual pointer)")};
    case DesktopNoticeKind::ScreenshotsRefused:
        return {DesktopStatus::Screen, _("The screen is not shared: no screenshots on the phone")};
    case DesktopNoticeKind::ScreenshotsUnavailable:
        return {DesktopStatus::Screen, _("This desktop cannot share its screen: no screenshots on the phone")};
    case DesktopNoticeKind::ScreenshotsInterrupted:
        // An interruption is expected to pass, so it gets no box in NoticeFor, and ScreenshotsBack
        // later clears this text.
        return {DesktopStatus::Screen, _("The screen changed: screenshots come back in a moment")};
    case DesktopNoticeKind::ScreenshotsBack:
        return {DesktopStatus::Screen, wxString()};
    }
    // Fallback for any kind that no case returns for: an empty Input text, which leaves nothing
    // shown for commands.
    return {DesktopStatus::Input, wxString()};
}

}  // namespace orvantis
