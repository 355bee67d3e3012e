/*
 * Turns a portal method that answers later into a single callback. The call returns a request
 * object path, and the decision arrives as a Response signal on that path. Ask stores a Pending
 * under a fresh id, subscribes on the path predicted from the sender and handle token, arms a
 * deadline, and only then calls. Finish takes the Pending out of the map before anything else, so
 * each id answers at most once; late signals, replies and timers find nothing.
 */
#include "platform/desktop/portal/PortalRequest.h"

#include "platform/desktop/portal/PortalLog.h"

namespace orvantis {
namespace portal {

namespace {

// How long the call that opens a request may take: the portal answers it
// at once, before anything is decided.
constexpr int kOpenTimeoutMs = 10000;

}  // namespace

void PortalRequests::Ask(const char* interface, const char* method, GVariant* params,
                         const std::string& handleToken, int deadlineMs, Answer done)
{
    const unsigned id = ++m_next;
    Pending& pending = m_pending[id];
    pending.done = std::move(done);
    // Subscribed before the call, so that an answer that comes at once is
    // not missed.
    auto subscribe = [this, id](const std::string& path) {
        // Looked up again by id, because this also runs from the reply callback when the portal
        // names another path. Any earlier subscription is dropped first.
        Pending& p = m_pending[id];
        m_bus.Unsubscribe(p.response);
        p.path = path;
        p.response = m_bus.Subscribe(kRequest, "Response", path, [this, id](GVariant* parameters) {
            // The portal's documentation says (ua{sv}); anything else is
            // no answer we can read.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
                Log("a request's answer of type " + std::string(g_variant_get_type_string(parameters)));
                Finish(id, kRefused, nullptr);
                return;
            }
            guint32 response = kRefused;
            GVariant* results = nullptr;
            // The @ form hands over a reference that is dropped after Finish, so done must ref
            // results to keep them.
            g_variant_get(parameters, "(u@a{sv})", &response, &results);
            Finish(id, response, results);
            g_variant_unref(results);
        });
    };
    subscribe("/org/freedesktop/portal/desktop/request/" + m_bus.SenderForPaths() + "/" + handleToken);
    pending.timer = m_thread.After(deadlineMs, [this, id, method = std::string(method)] {
        auto it = m_pending.find(id);
        if (it == m_pending.end())
            return;
        it->second.timer = 0;
        Log(method + ": no answer in time");
        // Closing on the portal withdraws the open request.
        Finish(id, kNoAnswer, nullptr, true);
    });
    m_bus.Call(interface, method, params, "(o)", kOpenTimeoutMs,
               [this, id, subscribe, method = std::string(method)](GVariant* reply, GError* error) {
                   auto it = m_pending.find(id);
                   if (it == m_pending.end())
                       return;
                   if (!reply) {
                       Log(method + " failed: " + (error ? error->message : "no reply"));
                       // A failed opening call left no request on the portal, so nothing is closed
                       // there.
                       Finish(id, kNoAnswer, nullptr);
                       return;
                   }
                   const gchar* handle = nullptr;
                   g_variant_get(reply, "(&o)", &handle);
                   // Portals older than request tokens choose the path
                   // themselves.
                   if (handle && it->second.path != handle)
                       subscribe(handle);
               });
}

void PortalRequests::Finish(unsigned id, guint32 response, GVariant* results, bool closeOnPortal)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    // Moved out and erased before done runs, so done may call Ask again.
    Pending done = std::move(it->second);
    m_pending.erase(it);
    Forget(done, closeOnPortal);
    if (!done.done)
        return;
    if (results) {
        done.done(response, results);
    } else {
        // Without results, done still gets a dictionary: an empty one.
        GVariant* empty = g_variant_ref_sink(Options({}));
        done.done(response, empty);
        g_variant_unref(empty);
    }
}

void PortalRequests::Forget(Pending& pending, bool closeOnPortal)
{
    m_thread.Cancel(pending.timer);
    m_bus.Unsubscribe(pending.response);
    if (closeOnPortal && !pending.path.empty())
        m_bus.Call(kRequest, "Close", nullptr, nullptr, 2000, [](GVariant*, GError*) {}, pending.path);
}

void PortalRequests::DropAll()
{
    std::map<unsigned, Pending> all;
    // Swapped out so the map is empty while entries are forgotten. Their done callbacks are never
    // called.
    all.swap(m_pending);
    for (auto& entry : all)
        Forget(entry.second, true);
}

}  // namespace portal
}  // namespace orvantis
