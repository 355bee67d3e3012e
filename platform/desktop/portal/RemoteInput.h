#pragma once
// Keys and the click through the portal: a RemoteDesktop session with the
// keyboard and the pointer and no screen of its own (the screen has a
// session of its own, ScreenCast.h), kept for the program's life.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

#include "platform/desktop/InputInjector.h"
#include "platform/desktop/portal/PortalSession.h"
#include "platform/desktop/portal/RestoreToken.h"

namespace orvantis {
namespace portal {

class RemoteInput {
public:
    enum class Sent {
        Delivered,  // the desktop took it
        Stalled,    // no answer in time: it reaches the desktop once the portal answers again
        Gone,       // the session is no more
    };

    RemoteInput(PortalThread& thread, PortalBus& bus, PortalRequests& requests)
        : m_bus(bus), m_session(thread, bus, requests)
    {
    }

    // Portal thread: asks for the session (the desktop's dialog, or none
    // with a restore token it takes) and tells `done` how that ended;
    // `closed` when the desktop ends it later. `version`: the portal's
    // RemoteDesktop version (consent is kept from version 2 on).
    void Begin(std::uint32_t version, bool withToken, std::function<void(Outcome)> done,
               std::function<void()> closed);
    void Close() { m_session.Close(); }

    // Any thread: hands `record` to the session, waiting for the desktop's
    // answer unless `wait` is false. A record is never dropped because an
    // earlier one got no answer: a key that went down always gets its up.
    Sent Send(const InputRecord& record, bool wait);
    // Any thread: sends the release of whatever key or button is still down.
    void ReleaseHeld();

private:
    // The desktop makes the keyboard and pointer of a session only when
    // they are first used, and windows take such a newcomer late.
    void WakeDevices();

    PortalBus& m_bus;
    PortalSession m_session;
    RestoreToken m_token{"remote-desktop-restore-token"};
    std::mutex m_heldMutex;
    std::set<std::uint32_t> m_heldKeys;  // keysyms down
    bool m_buttonHeld = false;
};

}  // namespace portal
}  // namespace orvantis
