#pragma once
// The X11 backend: XTEST for keys and clicks and Xlib with MIT-SHM for the
// primary monitor, on the display named by DISPLAY (also XWayland's).

#include "platform/desktop/DesktopBackend.h"

namespace orvantis {

// Never fails: without a display, records are dropped and grabs fail.
DesktopBackend CreateX11Backend();

}  // namespace orvantis
