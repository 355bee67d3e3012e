#pragma once
// The portal's side of D-Bus: a thread of our own that runs a GLib main
// context of its own (the toolkit runs the default one on the GUI thread,
// which is never touched from here), and on it a private connection to the
// session bus with a deadline on everything it waits for.
//
// Everything but Post() and RefConnection() runs on the portal thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gio/gio.h>

namespace orvantis {
namespace portal {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kRegistry = "org.freedesktop.host.portal.Registry";

// An a{sv} of the entries whose value is not null (floating, as GVariant
// builders give it).
GVariant* Options(std::initializer_list<std::pair<const char*, GVariant*>> entries);

// The message of `error`, which is freed; "unknown error" for none.
std::string ErrorText(GError* error);

class PortalThread {
public:
    PortalThread();
    // Stop(), and lets go of what is left.
    ~PortalThread();
    // Runs what was posted until now, then ends the thread; nothing posted
    // after runs. What lives beside the thread may still be destroyed
    // afterwards and cancel its timers.
    void Stop();
    PortalThread(const PortalThread&) = delete;
    PortalThread& operator=(const PortalThread&) = delete;

    // From any thread, also the portal thread itself: runs `work` there
    // later, never before this call returns (so no lock the caller holds is
    // ever taken again under it).
    void Post(std::function<void()> work);

    // Portal thread: runs `work` after `ms`, unless cancelled first. Ids
    // are never reused; cancelling one that ran is harmless.
    unsigned After(int ms, std::function<void()> work);
    void Cancel(unsigned& id);

    GMainContext* Context() const { return m_context; }

private:
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
    std::map<unsigned, GSource*> m_timers;  // portal thread only
    unsigned m_nextTimer = 0;
};

// The private connection to the session bus.
class PortalBus {
public:
    // `reply` is null and `error` set when the call failed or its deadline
    // passed; neither is the callee's to keep.
    using Reply = std::function<void(GVariant* reply, GError* error)>;
    using Signal = std::function<void(GVariant* parameters)>;

    explicit PortalBus(PortalThread& thread) : m_thread(thread) {}
    ~PortalBus() { Drop(); }
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    // Connects to the session bus that DBUS_SESSION_BUS_ADDRESS names (else
    // $XDG_RUNTIME_DIR/bus), and says with `done` whether it worked within
    // `deadlineMs`: a bus that accepts but never answers counts as none.
    void Connect(int deadlineMs, std::function<void(bool ok, const std::string& why)> done);
    bool Connected() const;
    // Lets go of the connection (calls in flight end with an error).
    void Drop();
    // Told when the bus closes the connection.
    void OnClosed(std::function<void()> closed) { m_onClosed = std::move(closed); }

    // Our unique name as the portal puts it into request paths: ":1.42"
    // becomes "1_42".
    std::string SenderForPaths() const;

    // Calls `method` of the portal (at kPortalPath unless `path` is given),
    // with its reply of type `replyType` (null: any) on the portal thread.
    void Call(const char* interface, const char* method, GVariant* params, const char* replyType, int timeoutMs,
              Reply done, const std::string& path = kPortalPath);
    // The same for a method whose reply carries file descriptors: `fd` is
    // the first one, owned by the callee, or -1.
    void CallForFd(const char* interface, const char* method, GVariant* params, int timeoutMs,
                   std::function<void(int fd, const std::string& why)> done);

    // Portal thread: subscribes to a signal of the portal's name at `path`
    // (any path when empty); 0 when there is no connection.
    unsigned Subscribe(const char* interface, const char* signal, const std::string& path, Signal handler);
    void Unsubscribe(unsigned& id);

    // Watches the portal's name on this connection: `vanished` when its
    // owner goes (the portal ended), `appeared` when one comes.
    void WatchPortal(std::function<void()> appeared, std::function<void()> vanished);

    // Watches the desktop's own portal backend, the process behind the
    // portal that holds our sessions on the desktop's side (for GNOME
    // org.freedesktop.impl.portal.desktop.gnome): `vanished` when its owner
    // goes. The portal keeps answering for our sessions then, but what they
    // send reaches nothing. Which backend is the desktop's comes from
    // XDG_CURRENT_DESKTOP; without it nothing is watched.
    void WatchDesktopBackend(std::function<void()> vanished);

    // From any thread: a reference to the connection for a call made there
    // (g_object_unref it after), or null when there is none.
    GDBusConnection* RefConnection() const;

private:
    void SetConnection(GDBusConnection* bus);
    void Watch();
    void WatchBackend();

    PortalThread& m_thread;
    GDBusConnection* m_bus = nullptr;  // set and cleared on the portal thread, under m_mutex
    mutable std::mutex m_mutex;
    unsigned m_watch = 0;
    std::set<unsigned> m_subscriptions;  // of this connection
    unsigned long m_closedHandler = 0;
    std::function<void()> m_onClosed;
    std::function<void()> m_appeared, m_vanished;
    std::function<void()> m_backendVanished;
    unsigned m_backendWatch = 0;
    bool m_portalOwned = false;
};

}  // namespace portal
}  // namespace orvantis
