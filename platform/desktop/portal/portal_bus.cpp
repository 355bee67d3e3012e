/*
 * Runs GLib work on a private main-loop thread and wraps one session-bus connection used to talk
 * to the desktop portal. PortalThread owns a context that is pushed as thread-default on its own
 * thread. Post queues one-shot work on that context, and After queues timers that are tracked by
 * id so they can be cancelled. PortalBus::Connect races an asynchronous connection against an
 * After deadline; the winner either installs the connection through SetConnection or reports
 * failure. The connection pointer sits behind m_mutex, so each call and subscription takes its own
 * reference through RefConnection, while Drop swaps the pointer out and tears the connection down.
 */
#include "platform/desktop/portal/PortalBus.h"

#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

#include <gio/gunixfdlist.h>

namespace orvantis {
namespace portal {

// Builds an a{sv} dictionary and skips any pair whose value is null, so callers can pass optional
// entries inline. Options({}) gives an empty dictionary, and the result is floating.
GVariant* Options(std::initializer_list<std::pair<const char*, GVariant*>> entries)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& entry : entries)
        if (entry.second)
            g_variant_builder_add(&builder, "{sv}", entry.first, entry.second);
    return g_variant_builder_end(&builder);
}

// Takes ownership of the error and frees it, but copies its message into the string first. A null
// error gives "unknown error".
std::string ErrorText(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// ---------------------------------------------------------------------------

namespace {

// A closure handed to GLib with its own copy of the work.
struct Work {
    // Owned by the GSource it rides on: RunWork calls it, and DeleteWork frees it when the source
    // is destroyed.
    std::function<void()> run;
};

gboolean RunWork(gpointer data)
{
    static_cast<Work*>(data)->run();
    // Each source runs once; removing it makes GLib call DeleteWork.
    return G_SOURCE_REMOVE;
}

void DeleteWork(gpointer data)
{
    delete static_cast<Work*>(data);
}

}  // namespace

PortalThread::PortalThread()
{
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] {
        // Made thread-default so that GIO calls started from posted work deliver their callbacks
        // on this thread.
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        // Whatever was posted before the end still runs.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
    });
}

void PortalThread::Stop()
{
    // Makes Stop idempotent, since the destructor calls it again after an explicit Stop. It must
    // not run on the loop thread, where join on its own thread throws.
    if (!m_thread.joinable())
        return;
    // Quitting through Post queues behind earlier work instead of cutting it off.
    Post([this] { g_main_loop_quit(m_loop); });
    m_thread.join();
}

PortalThread::~PortalThread()
{
    Stop();
    // Timers that have not fired are still attached to the stopped context; destroying them frees
    // their Work.
    for (auto& timer : m_timers)
        g_source_destroy(timer.second);
    m_timers.clear();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void PortalThread::Post(std::function<void()> work)
{
    // An idle source of our own rather than g_main_context_invoke(), which
    // runs the work at once when called on the thread that owns the context.
    GSource* source = g_idle_source_new();
    // Raised from the idle default, so posted work competes with timeouts and bus traffic instead
    // of waiting for them to go quiet.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, RunWork, new Work{std::move(work)}, DeleteWork);
    g_source_attach(source, m_context);
    g_source_unref(source);
}

unsigned PortalThread::After(int ms, std::function<void()> work)
{
    // Pre-increment makes the first id 1, which keeps 0 free to mean "no timer", the value Cancel
    // writes back.
    const unsigned id = ++m_nextTimer;
    // Negative delays clamp to zero, so After(-5, f) runs f on the next iteration.
    GSource* source = g_timeout_source_new(static_cast<guint>(ms > 0 ? ms : 0));
    g_source_set_callback(source, RunWork, new Work{[this, id, work = std::move(work)] {
                              // The entry is erased before work runs, so work may start new
                              // timers, and a later Cancel of this id finds nothing.
                              m_timers.erase(id);
                              work();
                          }},
                          DeleteWork);
    m_timers.emplace(id, source);
    g_source_attach(source, m_context);
    g_source_unref(source);
    return id;
}

// Takes the id by reference and always zeroes it. An id of 0, or one whose timer already fired, is
// simply not found.
void PortalThread::Cancel(unsigned& id)
{
    auto it = m_timers.find(id);
    if (it != m_timers.end()) {
        g_source_destroy(it->second);
        m_timers.erase(it);
    }
    id = 0;
}

// ---------------------------------------------------------------------------

namespace {

// Where the session bus is. Only what the environment says: GLib would
// otherwise try to start one through X11, which may hang or leave a bus
// behind.
std::string SessionBusAddress()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Example: XDG_RUNTIME_DIR=/run/user/1000 gives unix:path=/run/user/1000/bus, but only if that
    // socket exists.
    if (runtime && *runtime) {
        const std::string path = std::string(runtime) + "/bus";
        if (::access(path.c_str(), F_OK) == 0)
            return "unix:path=" + path;
    }
    return {};
}

// Shared by the deadline timer and the connect callback. over records that one of them has already
// reported, and only the connect callback frees the attempt.
struct ConnectAttempt {
    PortalBus* bus;
    PortalThread* thread;
    GCancellable* cancellable;
    std::function<void(GDBusConnection*, const std::string&)> done;
    unsigned timer = 0;
    bool over = false;
};

}  // namespace

void PortalBus::Connect(int deadlineMs, std::function<void(bool, const std::string&)> done)
{
    // Drops any current connection first. done then hears once, from whichever comes first: the
    // connection or the deadline.
    Drop();
    const std::string address = SessionBusAddress();
    if (address.empty()) {
        done(false, "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        return;
    }
    auto* attempt = new ConnectAttempt{this, &m_thread, g_cancellable_new(), nullptr};
    // On success, the reference from the connect finish passes to SetConnection before done runs,
    // so done may use the bus at once.
    attempt->done = [this, done](GDBusConnection* bus, const std::string& why) {
        if (bus)
            SetConnection(bus);
        done(bus != nullptr, why);
    };
    // The first caller wins: it cancels the timer (zeroing attempt->timer) and reports. A later
    // caller only releases a connection it got.
    auto finish = [attempt](GDBusConnection* bus, const std::string& why) {
        if (!attempt->over) {
            attempt->over = true;
            attempt->thread->Cancel(attempt->timer);
            attempt->done(bus, why);
        } else if (bus) {
            g_object_unref(bus);  // came after the deadline
        }
    };
    // Cancelling makes the pending connect end with an error that finish then ignores. Example:
    // with a 3000 ms deadline and a bus silent for 5000 ms, done(false, ...) runs at 3000 ms and
    // the later result is dropped.
    attempt->timer = m_thread.After(deadlineMs, [attempt, finish] {
        g_cancellable_cancel(attempt->cancellable);
        finish(nullptr, "the session bus does not answer");
    });
    struct Finish {
        ConnectAttempt* attempt;
        std::function<void(GDBusConnection*, const std::string&)> finish;
    };
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, attempt->cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* f = static_cast<Finish*>(data);
            GError* error = nullptr;
            GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
            // ErrorText frees the error.
            const std::string why = bus ? "" : "no session bus (" + ErrorText(error) + ")";
            f->finish(bus, why);
            // This callback runs once whether the connect succeeded, failed or was cancelled, so
            // it alone frees the attempt, its cancellable and the Finish.
            g_object_unref(f->attempt->cancellable);
            delete f->attempt;
            delete f;
        },
        new Finish{attempt, finish});
}

void PortalBus::SetConnection(GDBusConnection* bus)
{
    // A closed bus must not end the process; the closed handler below reports it instead.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_bus takes over the caller's reference, which Drop later releases.
        m_bus = bus;
    }
    m_closedHandler = g_signal_connect(bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
                                           auto* me = static_cast<PortalBus*>(self);
                                           // Relayed through Post so that m_onClosed runs on the
                                           // portal thread.
                                           me->m_thread.Post([me] {
                                               if (me->m_onClosed)
                                                   me->m_onClosed();
                                           });
                                       }),
                                       this);
    // Watches requested before a connection existed start now, and those of a dropped connection
    // are renewed on the new one.
    if (m_appeared || m_vanished)
        Watch();
    if (m_backendVanished)
        WatchBackend();
}

bool PortalBus::Connected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A connection the peer closed stays in m_bus until Drop, but it counts as not connected.
    return m_bus && !g_dbus_connection_is_closed(m_bus);
}

void PortalBus::Drop()
{
    GDBusConnection* bus = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out under the lock, so RefConnection on other threads sees null before the
        // teardown starts.
        std::swap(bus, m_bus);
    }
    if (!bus)
        return;
    // Subscriptions and the backend watch die with the connection, so only the bookkeeping is
    // reset. A zero m_backendWatch lets WatchBackend subscribe again next time.
    m_subscriptions.clear();
    m_backendWatch = 0;
    if (m_watch)
        g_bus_unwatch_name(m_watch);
    m_watch = 0;
    m_portalOwned = false;
    // Disconnected first, so the close below does not fire m_onClosed for a drop made here.
    if (m_closedHandler)
        g_signal_handler_disconnect(bus, m_closedHandler);
    m_closedHandler = 0;
    g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
    g_object_unref(bus);
}

std::string PortalBus::SenderForPaths() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const gchar* name = m_bus ? g_dbus_connection_get_unique_name(m_bus) : nullptr;
    // Example: unique name ":1.42" becomes "1_42", the form used in request paths. No bus, or a
    // name without the colon, gives an empty string.
    std::string sender = name && *name == ':' ? name + 1 : "";
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return sender;
}

GDBusConnection* PortalBus::RefConnection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The caller owns the returned reference. It is taken under the lock, so a concurrent Drop
    // cannot free the connection between the read and the ref.
    return m_bus ? static_cast<GDBusConnection*>(g_object_ref(m_bus)) : nullptr;
}

void PortalBus::Call(const char* interface, const char* method, GVariant* params, const char* replyType,
                     int timeoutMs, Reply done, const std::string& path)
{
    GDBusConnection* bus = RefConnection();
    if (!bus) {
        // Sinking and then unreffing releases a floating params that the skipped call would
        // otherwise have consumed.
        if (params)
            g_variant_unref(g_variant_ref_sink(params));
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, "no connection to the session bus");
        // done runs synchronously here, with an error that is freed right after it returns.
        done(nullptr, error);
        g_error_free(error);
        return;
    }
    g_dbus_connection_call(
        bus, kPortalName, path.c_str(), interface, method, params, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
        G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* reply = static_cast<Reply*>(data);
            GError* error = nullptr;
            GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            (*reply)(value, error);
            // The value and error are freed once done returns, so done must ref or copy anything
            // it keeps.
            if (value)
                g_variant_unref(value);
            if (error)
                g_error_free(error);
            delete reply;
        },
        new Reply(std::move(done)));
    g_object_unref(bus);
}

void PortalBus::CallForFd(const char* interface, const char* method, GVariant* params, int timeoutMs,
                          std::function<void(int fd, const std::string& why)> done)
{
    GDBusConnection* bus = RefConnection();
    if (!bus) {
        if (params)
            g_variant_unref(g_variant_ref_sink(params));
        done(-1, "no connection to the session bus");
        return;
    }
    using Done = std::function<void(int, const std::string&)>;
    // The reply must be (h), which is an index into the descriptor list that came with it.
    g_dbus_connection_call_with_unix_fd_list(
        bus, kPortalName, kPortalPath, interface, method, params, G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        timeoutMs, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* done = static_cast<Done*>(data);
            GUnixFDList* fds = nullptr;
            GError* error = nullptr;
            GVariant* value =
                g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
            int fd = -1;
            std::string why;
            if (value) {
                gint32 index = -1;
                g_variant_get(value, "(h)", &index);
                g_variant_unref(value);
                // g_unix_fd_list_get returns a duplicate that done owns. An index out of range
                // sets error and gives -1.
                fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
            }
            if (fd < 0)
                why = error ? ErrorText(error) : "no descriptor in the answer";
            else if (error)
                g_error_free(error);
            // Unreffing the list closes only its own copies.
            if (fds)
                g_object_unref(fds);
            (*done)(fd, why);
            delete done;
        },
        new Done(std::move(done)));
    g_object_unref(bus);
}

unsigned PortalBus::Subscribe(const char* interface, const char* signal, const std::string& path, Signal handler)
{
    GDBusConnection* bus = RefConnection();
    // Without a connection nothing is subscribed and 0 is returned, which Unsubscribe accepts.
    if (!bus)
        return 0;
    // Only signals sent by the portal name match, and an empty path matches any object path. The
    // destroy notify frees the handler copy.
    const unsigned id = g_dbus_connection_signal_subscribe(
        bus, kPortalName, interface, signal, path.empty() ? nullptr : path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) { (*static_cast<Signal*>(data))(parameters); },
        new Signal(std::move(handler)), [](gpointer data) { delete static_cast<Signal*>(data); });
    g_object_unref(bus);
    // Recorded so that Unsubscribe can tell ids of this connection from those of a dropped one.
    m_subscriptions.insert(id);
    return id;
}

void PortalBus::Unsubscribe(unsigned& id)
{
    // Only ids of this connection: those of one dropped went with it.
    if (id && m_subscriptions.erase(id)) {
        if (GDBusConnection* bus = RefConnection()) {
            g_dbus_connection_signal_unsubscribe(bus, id);
            g_object_unref(bus);
        }
    }
    id = 0;
}

void PortalBus::WatchPortal(std::function<void()> appeared, std::function<void()> vanished)
{
    // Callbacks are kept even without a connection; SetConnection starts the watch once one
    // exists.
    m_appeared = std::move(appeared);
    m_vanished = std::move(vanished);
    if (m_bus)
        Watch();
}

void PortalBus::Watch()
{
    if (m_watch)
        g_bus_unwatch_name(m_watch);
    m_portalOwned = false;
    // The first call says whether the name has an owner now: only changes
    // after that are news.
    m_watch = g_bus_watch_name_on_connection(
        m_bus, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            auto* me = static_cast<PortalBus*>(self);
            me->m_portalOwned = true;
            if (me->m_appeared)
                me->m_appeared();
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
            auto* me = static_cast<PortalBus*>(self);
            // Example: if the portal is absent when watching starts, the first call is a vanish
            // with was false and stays silent. A later owner triggers m_appeared, and losing it
            // then triggers m_vanished.
            const bool was = me->m_portalOwned;
            me->m_portalOwned = false;
            if (was && me->m_vanished)
                me->m_vanished();
        },
        this, nullptr);
}

void PortalBus::WatchDesktopBackend(std::function<void()> vanished)
{
    m_backendVanished = std::move(vanished);
    if (m_bus)
        WatchBackend();
}

void PortalBus::WatchBackend()
{
    // "ubuntu:GNOME" names two desktops; the backends are named in lower case.
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    std::set<std::string> names;
    // Example: "ubuntu:GNOME" yields the names ending in .ubuntu and .gnome. Empty segments, as in
    // "a::b", add nothing.
    for (std::string rest = desktops ? desktops : ""; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        std::string name = rest.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(g_ascii_tolower(c));
        if (!name.empty())
            names.insert("org.freedesktop.impl.portal.desktop." + name);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    // An existing subscription on this connection is kept as it is.
    if (names.empty() || m_backendWatch)
        return;
    // Arg0 namespace matching limits delivery to owner changes of names under
    // org.freedesktop.impl.portal.desktop.
    m_backendWatch = g_dbus_connection_signal_subscribe(
        m_bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        "org.freedesktop.impl.portal.desktop", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            auto* me = static_cast<std::pair<PortalBus*, std::set<std::string>>*>(data);
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
                return;
            const gchar *name = nullptr, *before = nullptr, *after = nullptr;
            g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
            // A watched name that had an owner and now has none has vanished. Appearing, or
            // passing to another owner, is ignored.
            if (*before && !*after && me->second.count(name) && me->first->m_backendVanished)
                me->first->m_backendVanished();
        },
        new std::pair<PortalBus*, std::set<std::string>>(this, names),
        [](gpointer data) { delete static_cast<std::pair<PortalBus*, std::set<std::string>>*>(data); });
}

}  // namespace portal
}  // namespace orvantis
