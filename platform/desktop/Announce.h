#pragma once

#include <string>

namespace orvantis {

// Names the desktop backend in use on standard error, "orvantis: desktop
// backend: NAME", with why it was chosen when that is not plain.
void AnnounceDesktopBackend(const std::string& name, const std::string& why);

}  // namespace orvantis
