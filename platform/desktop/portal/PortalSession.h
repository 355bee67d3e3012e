#pragma once
// One portal session, RemoteDesktop or ScreenCast: created, its devices or
// its sources selected, started (which is when the desktop may ask the
// presenter), and closed; told when the desktop closes it.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "platform/desktop/portal/PortalBus.h"
#include "platform/desktop/portal/PortalRequest.h"
#include "platform/desktop/portal/PortalStates.h"

namespace orvantis {
namespace portal {

// Entries of an a{sv}; a null value leaves its entry out.
using OptionList = std::vector<std::pair<const char*, GVariant*>>;

class PortalSession {
public:
    // `results`: the a{sv} of Start's answer (empty unless granted).
    using Started = std::function<void(Outcome outcome, GVariant* results)>;

    PortalSession(PortalThread& thread, PortalBus& bus, PortalRequests& requests)
        : m_thread(thread), m_bus(bus), m_requests(requests)
    {
    }
    ~PortalSession() { Close(); }
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Portal thread. Makes a session of `interface` (CreateSession), then
    // calls `select` with `options`, then Start, whose dialog has
    // `startDeadlineMs` to be answered, and hands the outcome to `started`.
    // `closed` is told when the desktop ends the session after that.
    void Begin(const char* interface, const char* select, OptionList options, int startDeadlineMs,
               Started started, std::function<void()> closed);

    // Portal thread: lets go of the session, closing it on the portal's side
    // unless the desktop did; neither callback is told anything after this.
    void Close();

    // Any thread: the session's object path, empty before it exists.
    std::string Handle() const;

private:
    void Created(guint32 response, GVariant* results);
    void Selected(guint32 response);
    void Fail(Outcome outcome);

    PortalThread& m_thread;
    PortalBus& m_bus;
    PortalRequests& m_requests;
    const char* m_interface = nullptr;
    const char* m_select = nullptr;
    OptionList m_options;
    int m_startDeadlineMs = 0;
    Started m_started;
    std::function<void()> m_closed;
    unsigned m_closedWatch = 0;
    unsigned m_round = 0;  // answers of an earlier round are not ours

    mutable std::mutex m_mutex;
    std::string m_handle;  // under m_mutex
};

}  // namespace portal
}  // namespace orvantis
