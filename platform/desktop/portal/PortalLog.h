#pragma once
// What the portal backend tells on standard error, one line at a time.

#include <cstdio>
#include <string>

namespace orvantis {
namespace portal {

inline void Log(const std::string& text)
{
    std::fprintf(stderr, "orvantis: portal: %s\n", text.c_str());
}

}  // namespace portal
}  // namespace orvantis
