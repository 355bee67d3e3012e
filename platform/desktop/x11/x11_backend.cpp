#include "platform/desktop/x11/X11Backend.h"

namespace orvantis {

DesktopBackend CreateX11Backend()
{
    return DesktopBackend{"x11", CreateNativeInputInjector(), CreateNativeScreenGrabber()};
}

}  // namespace orvantis
