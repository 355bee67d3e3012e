#pragma once
// A portal's restore token: the portal hands one back when it keeps the
// presenter's consent, and the next session that brings it is started
// without the dialog. Each token is good for one restore, and every start
// hands back a new one, so the newest is kept, in a file of the user's
// configuration folder ($XDG_CONFIG_HOME/orvantis, else ~/.config/orvantis)
// that only the user may read.

#include <string>

namespace orvantis {
namespace portal {

class RestoreToken {
public:
    // `fileName`: the file in the configuration folder that holds it.
    explicit RestoreToken(std::string fileName) : m_fileName(std::move(fileName)) {}

    // The file's path; empty when there is no home folder.
    std::string Path() const;
    // The kept token; empty when there is none.
    std::string Read() const;
    // Keeps `token` in place of the one kept: written to a file of its own,
    // flushed to the disk, then renamed over the old one, so that a crash
    // of the program or of the machine leaves the old token or the new one.
    void Save(const std::string& token) const;

private:
    std::string m_fileName;
};

}  // namespace portal
}  // namespace orvantis
