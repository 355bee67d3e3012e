#include "platform/desktop/Announce.h"

#include <cstdio>

namespace orvantis {

void AnnounceDesktopBackend(const std::string& name, const std::string& why)
{
    std::fprintf(stderr, "orvantis: desktop backend: %s%s%s%s\n", name.c_str(), why.empty() ? "" : " (",
                 why.c_str(), why.empty() ? "" : ")");
}

}  // namespace orvantis
