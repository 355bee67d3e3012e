#pragma once
// Portal methods that answer later, through a Request object: the call
// returns the request's path at once, and its Response signal comes when
// the portal (or the presenter, in its dialog) has decided. Each request has
// a deadline; one that passes it is closed on the portal's side (which takes
// its dialog away) and answered here as kNoAnswer.

#include <functional>
#include <map>
#include <string>

#include <gio/gio.h>

#include "platform/desktop/portal/PortalBus.h"

namespace orvantis {
namespace portal {

// The portal's responses, and ours for a request that got none in time or
// whose call failed.
enum : guint32 {
    kGranted = 0,
    kCancelled = 1,  // by the presenter, in the dialog
    kRefused = 2,    // by the desktop, for any other reason
    kNoAnswer = 3,
};

class PortalRequests {
public:
    // `results` is the answer's a{sv} (empty for kNoAnswer); not the
    // callee's to keep.
    using Answer = std::function<void(guint32 response, GVariant* results)>;

    PortalRequests(PortalThread& thread, PortalBus& bus) : m_thread(thread), m_bus(bus) {}
    ~PortalRequests() { DropAll(); }

    // A token of its own for a request's or a session's handle.
    std::string NewToken() { return "orvantis" + std::to_string(++m_tokens); }

    // Portal thread: calls `method` with `params`, whose options carry
    // `handleToken` as their "handle_token", and hands the answer to `done`
    // once, within `deadlineMs`.
    void Ask(const char* interface, const char* method, GVariant* params, const std::string& handleToken,
             int deadlineMs, Answer done);

    // Forgets every request waiting for its answer, closing each on the
    // portal's side; none of them is answered.
    void DropAll();

private:
    struct Pending {
        std::string path;
        unsigned response = 0;
        unsigned timer = 0;
        Answer done;
    };
    void Finish(unsigned id, guint32 response, GVariant* results, bool closeOnPortal = false);
    void Forget(Pending& pending, bool closeOnPortal);

    PortalThread& m_thread;
    PortalBus& m_bus;
    std::map<unsigned, Pending> m_pending;
    unsigned m_next = 0;
    unsigned m_tokens = 0;
};

}  // namespace portal
}  // namespace orvantis
