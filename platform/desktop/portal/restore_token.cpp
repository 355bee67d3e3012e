#include "platform/desktop/portal/RestoreToken.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/portal/PortalLog.h"

namespace orvantis {
namespace portal {

std::string RestoreToken::Path() const
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string dir;
    if (config && config[0] == '/') {
        dir = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return {};
        dir = std::string(home) + "/.config";
    }
    return dir + "/orvantis/" + m_fileName;
}

std::string RestoreToken::Read() const
{
    const std::string path = Path();
    if (path.empty())
        return {};
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return {};
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    std::string token = read ? line : "";
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    return token;
}

void RestoreToken::Save(const std::string& token) const
{
    const std::string path = Path();
    if (path.empty())
        return;
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string parent = dir.substr(0, dir.rfind('/'));
    ::mkdir(parent.c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log("cannot keep the restore token in " + path + ": " + std::strerror(errno));
        return;
    }
    ::fchmod(fd, 0600);
    const std::string text = token + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(part.c_str(), path.c_str()) != 0) {
        ::unlink(part.c_str());
        Log("cannot keep the restore token in " + path);
    }
}

}  // namespace portal
}  // namespace orvantis
