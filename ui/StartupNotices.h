#pragma once
// Notices for the person at the PC when the desktop operations cannot do all
// that the phone's buttons promise. The program carries on serving after
// each of them.

#include <vector>

#include <wx/string.h>

#include "platform/desktop/DesktopBackend.h"

namespace orvantis {

struct StartupNotice {
    wxString caption;
    wxString message;
};

// The notice shown at start-up for a desktop that takes no synthesised key
// presses and clicks; none when it takes them.
std::vector<StartupNotice> StartupNotices(bool inputAvailable);

// The message box for something the desktop backend reported while the
// presenter answered its dialogs at start-up; an empty caption for what
// needs no box.
StartupNotice NoticeFor(DesktopNoticeKind kind);

// What the status bar says of the desktop while the program runs: one text
// for commands and one for screenshots, each shown until a later notice
// replaces or clears it (an empty text).
struct DesktopStatus {
    enum Part { Input, Screen } part;
    wxString text;
};
DesktopStatus StatusFor(DesktopNoticeKind kind);

}  // namespace orvantis
