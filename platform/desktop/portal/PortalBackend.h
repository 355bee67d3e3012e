#pragma once
// The portal backend: xdg-desktop-portal's remote control and screen cast
// (GNOME, KDE).

#include <functional>
#include <optional>
#include <string>

#include "platform/desktop/DesktopBackend.h"

namespace orvantis {

// xdg-desktop-portal's RemoteDesktop session combined with a ScreenCast of
// the monitor (GNOME, KDE). Asks for the desktop's consent at once; until it
// is given, key presses and clicks are refused at once (InputInjector::Ready)
// and screenshots find nothing. When consent is refused the backend goes on
// with `fallback` and tells `notices`; when the session ends it tells
// `notices` and the next command asks for a new one. Declines, and says why
// not in `whyNot`, when there is no session bus, no portal, or a portal
// without remote control.
std::optional<DesktopBackend> CreatePortalBackend(const DesktopNoticeSink& notices,
                                                  std::function<DesktopBackend()> fallback,
                                                  std::string& whyNot);

}  // namespace orvantis
