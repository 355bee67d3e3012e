// Input and screenshots through xdg-desktop-portal (GNOME, KDE): one
// RemoteDesktop session combined with a ScreenCast of a monitor, started as
// soon as the program starts so that the desktop's consent dialog comes while
// the presenter is at the PC. Keys go out as keysyms, the click as the left
// button of the portal's pointer; screenshots are the latest frame of the
// session's PipeWire stream, which stays open for the session's lifetime.
//
// The portal is spoken to over a private session-bus connection from a
// thread of our own that runs its own GLib main context: the toolkit runs the
// default context on the GUI thread and is never touched from here. Workers
// call the input methods synchronously on that connection (GDBus connections
// may be used from any thread); replies to requests and signals are handled
// on the portal thread only.
//
// The session's life:
//   asking   the dialog is open: commands fail at once (their worker closes
//            the connection without an answer), screenshots find no frame;
//   granted  keys, clicks and frames go through the session;
//   refused  the dialog was cancelled, or granted without remote input: the
//            X11 backend (XWayland) takes over until the program restarts;
//   ended    the desktop closed the session (the user stopped sharing, the
//            portal went away): the next command asks for a new session.

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "platform/desktop/portal/PortalBackend.h"
#include "platform/desktop/PixelConvert.h"
#include "platform/desktop/portal/FrameStream.h"
#include "platform/desktop/portal/PortalLog.h"
#include "platform/desktop/portal/RestoreToken.h"
#include "platform/desktop/VirtualKeys.h"

namespace orvantis {

namespace {

using portal::FrameStream;
using portal::Log;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";

// The portal starts on demand with its desktop's backend: that may take a
// while on a busy machine.
constexpr int kProbeTimeoutMs = 25000;
constexpr int kCallTimeoutMs = 10000;
// An input call that takes longer than this finds a desktop that hangs.
constexpr int kInputTimeoutMs = 2000;

constexpr guint32 kDeviceKeyboard = 1;
constexpr guint32 kDevicePointer = 2;
constexpr guint32 kSourceMonitor = 1;
constexpr guint32 kPersistUntilRevoked = 2;
constexpr gint32 kShiftKeysym = 0xffe1;  // XK_Shift_L

// Kept from one start to the next where the portal keeps the consent.
portal::RestoreToken RemoteDesktopToken()
{
    return portal::RestoreToken("portal-restore-token");
}

std::string ErrorText(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// ---------------------------------------------------------------------------
// The remote-control session.

enum class Phase { Asking, Granted, Refused, Ended };

GVariant* Options(std::initializer_list<std::pair<const char*, GVariant*>> entries)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& entry : entries)
        if (entry.second)
            g_variant_builder_add(&builder, "{sv}", entry.first, entry.second);
    return g_variant_builder_end(&builder);
}

class PortalSession {
public:
    PortalSession(DesktopNoticeSink notices, std::function<DesktopBackend()> fallback)
        : m_notices(std::move(notices)), m_makeFallback(std::move(fallback))
    {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
    }

    ~PortalSession()
    {
        if (m_thread.joinable()) {
            Invoke([](PortalSession* self) {
                self->DropSession(true);
                if (self->m_watch)
                    g_bus_unwatch_name(self->m_watch);
                self->m_watch = 0;
                g_main_loop_quit(self->m_loop);
            });
            m_thread.join();
        }
        m_frames.Stop();
        if (m_bus) {
            g_signal_handlers_disconnect_by_data(m_bus, this);
            g_object_unref(m_bus);
        }
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    // Starts the portal thread, which connects and probes; on success it
    // goes on to ask for the session. False, with the reason, otherwise.
    bool Start(std::string& whyNot)
    {
        std::mutex probeMutex;
        std::condition_variable probed;
        bool done = false;
        std::string why;
        m_thread = std::thread([&] {
            // Owned by this thread from the start, so that work handed over
            // from other threads (Invoke) always runs here, also before the
            // loop runs.
            g_main_context_acquire(m_context);
            g_main_context_push_thread_default(m_context);
            const bool ok = Probe(why);
            {
                std::lock_guard<std::mutex> lock(probeMutex);
                done = true;
                probed.notify_all();
            }
            if (ok) {
                BeginSession();
                g_main_loop_run(m_loop);
            }
            g_main_context_pop_thread_default(m_context);
            g_main_context_release(m_context);
        });
        std::unique_lock<std::mutex> lock(probeMutex);
        probed.wait(lock, [&] { return done; });
        if (!why.empty()) {
            lock.unlock();
            m_thread.join();
            whyNot = why;
            return false;
        }
        return true;
    }

    // --- For workers, on any thread. ---

    // Whether a key or click can reach the desktop now. A session that has
    // ended is asked for again, so that a later command can succeed.
    bool TakesInputNow()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (m_phase) {
        case Phase::Granted: return true;
        case Phase::Refused: return true;
        case Phase::Asking: return false;
        case Phase::Ended:
            // Asked again after the command that found the session gone.
            if (m_failedNow)
                m_failedNow = false;
            else
                AskAgainLocked();
            return false;
        }
        return false;
    }

    bool ReachesDesktop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_phase != Phase::Refused || !m_fallback.input || m_fallback.input->ReachesDesktop();
    }

    void Send(const InputRecord& record)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_phase == Phase::Refused) {
            if (m_fallback.input)
                m_fallback.input->Send(record);
            return;
        }
        if (m_phase != Phase::Granted)
            return;
        const std::string session = m_sessionHandle;
        const unsigned attempt = m_attempt;
        // Held for the call: the portal thread replaces its connection only
        // when the bus has closed.
        GDBusConnection* bus = static_cast<GDBusConnection*>(g_object_ref(m_bus));
        lock.unlock();

        const bool down = record.kind == InputKind::KeyDown || record.kind == InputKind::LeftButtonDown;
        const char* method = nullptr;
        GVariant* params = nullptr;
        if (record.kind == InputKind::KeyDown || record.kind == InputKind::KeyUp) {
            const std::uint32_t keysym = KeysymForVirtualKey(record.virtualKey);
            if (keysym == 0) {
                g_object_unref(bus);
                return;
            }
            method = "NotifyKeyboardKeysym";
            params = g_variant_new("(o@a{sv}iu)", session.c_str(), Options({}), static_cast<gint32>(keysym),
                                   down ? 1u : 0u);
        } else {
            method = "NotifyPointerButton";
            params = g_variant_new("(o@a{sv}iu)", session.c_str(), Options({}), static_cast<gint32>(BTN_LEFT),
                                   down ? 1u : 0u);
        }
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kRemoteDesktop, method,
                                                      params, nullptr, G_DBUS_CALL_FLAGS_NONE, kInputTimeoutMs,
                                                      nullptr, &error);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return;
        }
        // The desktop no longer takes input from this session: this command
        // fails, and the next one asks for a new session.
        Log(std::string(method) + " failed: " + ErrorText(error));
        bool tell = false;
        {
            std::lock_guard<std::mutex> relock(m_mutex);
            if (m_phase != Phase::Granted || m_attempt != attempt)
                return;
            m_phase = Phase::Ended;
            m_failedNow = true;
            tell = !m_told;
            m_told = true;
        }
        Invoke([](PortalSession* self) { self->DropSession(true); });
        if (tell && m_notices)
            m_notices(DesktopNotice::RemoteControlEnded);
    }

    bool Grab(ScreenPixels& out)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            switch (m_phase) {
            case Phase::Granted: break;
            case Phase::Refused: return m_fallback.grabber && m_fallback.grabber->GrabPrimary(out);
            case Phase::Asking: return false;
            case Phase::Ended: AskAgainLocked(); return false;
            }
        }
        PackedPixels frame;
        return m_frames.CopyLatest(m_frame, frame) && HandOutPixels(frame, m_converted, out);
    }

private:
    using Step = void (PortalSession::*)(guint32 response, GVariant* results);

    template <typename F>
    void Invoke(F f)
    {
        struct Call {
            PortalSession* self;
            F f;
        };
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* call = static_cast<Call*>(data);
                call->f(call->self);
                return G_SOURCE_REMOVE;
            },
            new Call{this, std::move(f)}, [](gpointer data) { delete static_cast<Call*>(data); });
    }

    // --- On the portal thread. ---

    bool Connect(std::string& why)
    {
        if (m_bus && !g_dbus_connection_is_closed(m_bus))
            return true;
        if (m_bus) {
            g_signal_handlers_disconnect_by_data(m_bus, this);
            g_object_unref(m_bus);
        }
        SetBus(nullptr);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            why = "no session bus (" + ErrorText(error) + ")";
            return false;
        }
        // A connection of our own: its signals come to this thread's
        // context, and closing it touches nobody else's.
        SetBus(g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        g_free(address);
        if (!m_bus) {
            why = "no session bus (" + ErrorText(error) + ")";
            return false;
        }
        g_dbus_connection_set_exit_on_close(m_bus, FALSE);
        g_signal_connect(m_bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
                             static_cast<PortalSession*>(self)->Ended("the session bus closed");
                         }),
                         this);
        // Tokens name our requests; the portal puts them under our name.
        std::string sender = g_dbus_connection_get_unique_name(m_bus) + 1;
        for (char& c : sender)
            if (c == '.')
                c = '_';
        m_sender = sender;
        return true;
    }

    void SetBus(GDBusConnection* bus)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bus = bus;
    }

    GVariant* PortalProperty(const char* interface, const char* name, GError** error)
    {
        GVariant* reply = g_dbus_connection_call_sync(m_bus, kPortalName, kPortalPath,
                                                      "org.freedesktop.DBus.Properties", "Get",
                                                      g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                      G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, error);
        if (!reply)
            return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    guint32 PortalNumber(const char* interface, const char* name, std::string& why)
    {
        GError* error = nullptr;
        GVariant* value = PortalProperty(interface, name, &error);
        if (!value) {
            if (error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN))
                why = std::string("no ") + kPortalName + " on the session bus";
            else
                why = std::string("no ") + interface + " (" + (error ? error->message : "") + ")";
            if (error)
                g_error_free(error);
            return 0;
        }
        const guint32 number = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
        g_variant_unref(value);
        return number;
    }

    bool Probe(std::string& why)
    {
        if (!Connect(why))
            return false;
        m_version = PortalNumber(kRemoteDesktop, "version", why);
        if (!why.empty())
            return false;
        const guint32 devices = PortalNumber(kRemoteDesktop, "AvailableDeviceTypes", why);
        if (!why.empty())
            return false;
        if ((devices & (kDeviceKeyboard | kDevicePointer)) != (kDeviceKeyboard | kDevicePointer)) {
            why = "the portal's remote desktop has no keyboard and pointer";
            return false;
        }
        const guint32 sources = PortalNumber(kScreenCast, "AvailableSourceTypes", why);
        if (!why.empty())
            return false;
        if (!(sources & kSourceMonitor)) {
            why = "the portal's screen cast offers no monitor";
            return false;
        }
        // The portal going away ends the session.
        m_watch = g_bus_watch_name_on_connection(
            m_bus, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<PortalSession*>(self)->Ended("the portal went away");
            },
            this, nullptr);
        return true;
    }

    std::string NewToken() { return "orvantis" + std::to_string(++m_tokens); }

    // Calls a portal method that answers through a Request object, and
    // hands that answer to `step`.
    bool Ask(const std::string& token, const char* interface, const char* method, GVariant* params, Step step)
    {
        const std::string path = "/org/freedesktop/portal/desktop/request/" + m_sender + "/" + token;
        m_step = step;
        SubscribeResponse(path);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, kPortalName, kPortalPath, interface, method, params,
                                                      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                      kCallTimeoutMs, nullptr, &error);
        if (!reply) {
            Unsubscribe(m_responseWatch);
            Log(std::string(method) + " failed: " + ErrorText(error));
            return false;
        }
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // Portals older than request tokens choose the path themselves.
        if (path != handle)
            SubscribeResponse(handle);
        g_variant_unref(reply);
        return true;
    }

    void SubscribeResponse(const std::string& path)
    {
        Unsubscribe(m_responseWatch);
        m_responseWatch = g_dbus_connection_signal_subscribe(
            m_bus, kPortalName, kRequest, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto* self = static_cast<PortalSession*>(data);
                self->Unsubscribe(self->m_responseWatch);
                guint32 response = 2;
                GVariant* results = nullptr;
                g_variant_get(parameters, "(u@a{sv})", &response, &results);
                const Step step = self->m_step;
                self->m_step = nullptr;
                if (step)
                    (self->*step)(response, results);
                g_variant_unref(results);
            },
            this, nullptr);
    }

    void Unsubscribe(guint& id)
    {
        if (id && m_bus)
            g_dbus_connection_signal_unsubscribe(m_bus, id);
        id = 0;
    }

    void BeginSession()
    {
        std::string why;
        if (!Connect(why)) {
            Log(why);
            Ended(why.c_str());
            return;
        }
        ++m_attempt;
        const std::string token = NewToken();
        const std::string sessionToken = NewToken();
        GVariant* params = g_variant_new(
            "(@a{sv})", Options({{"handle_token", g_variant_new_string(token.c_str())},
                                 {"session_handle_token", g_variant_new_string(sessionToken.c_str())}}));
        if (!Ask(token, kRemoteDesktop, "CreateSession", params, &PortalSession::OnCreated))
            Ended("no session");
    }

    void OnCreated(guint32 response, GVariant* results)
    {
        // A string in the portal's documentation, an object path in some
        // of its versions.
        GVariant* value = response == 0 ? g_variant_lookup_value(results, "session_handle", nullptr) : nullptr;
        const bool named = value && (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                                     g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH));
        const std::string session = named ? g_variant_get_string(value, nullptr) : "";
        if (value)
            g_variant_unref(value);
        if (session.empty() || !g_variant_is_object_path(session.c_str())) {
            Log("the portal made no session");
            Ended("no session");
            return;
        }
        const char* handle = session.c_str();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sessionHandle = session;
        }
        Unsubscribe(m_closedWatch);
        m_closedWatch = g_dbus_connection_signal_subscribe(
            m_bus, kPortalName, kSession, "Closed", handle, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
                static_cast<PortalSession*>(self)->Ended("the desktop closed the session");
            },
            this, nullptr);

        const std::string token = NewToken();
        // Version 2 portals can keep the consent: the dialog then comes once
        // rather than at every start.
        const std::string restore = m_version >= 2 ? RemoteDesktopToken().Read() : std::string();
        GVariant* options = Options(
            {{"handle_token", g_variant_new_string(token.c_str())},
             {"types", g_variant_new_uint32(kDeviceKeyboard | kDevicePointer)},
             {"persist_mode", m_version >= 2 ? g_variant_new_uint32(kPersistUntilRevoked) : nullptr},
             {"restore_token", restore.empty() ? nullptr : g_variant_new_string(restore.c_str())}});
        if (!Ask(token, kRemoteDesktop, "SelectDevices", g_variant_new("(o@a{sv})", handle, options),
                 &PortalSession::OnDevicesSelected))
            Ended("no devices");
    }

    void OnDevicesSelected(guint32 response, GVariant*)
    {
        if (response != 0) {
            Refused("the portal refused the keyboard and pointer");
            return;
        }
        const std::string token = NewToken();
        GVariant* options = Options({{"handle_token", g_variant_new_string(token.c_str())},
                                     {"types", g_variant_new_uint32(kSourceMonitor)},
                                     {"multiple", g_variant_new_boolean(FALSE)}});
        if (!Ask(token, kScreenCast, "SelectSources", g_variant_new("(o@a{sv})", m_sessionHandle.c_str(), options),
                 &PortalSession::OnSourcesSelected))
            Ended("no sources");
    }

    void OnSourcesSelected(guint32 response, GVariant*)
    {
        if (response != 0) {
            Refused("the portal refused the screen");
            return;
        }
        const std::string token = NewToken();
        GVariant* options = Options({{"handle_token", g_variant_new_string(token.c_str())}});
        // The consent dialog shows now, until the presenter answers it.
        if (!Ask(token, kRemoteDesktop, "Start", g_variant_new("(os@a{sv})", m_sessionHandle.c_str(), "", options),
                 &PortalSession::OnStarted))
            Ended("not started");
    }

    void OnStarted(guint32 response, GVariant* results)
    {
        if (response != 0) {
            Refused(response == 1 ? "the dialog was cancelled" : "the desktop refused");
            return;
        }
        guint32 devices = 0;
        g_variant_lookup(results, "devices", "u", &devices);
        if ((devices & (kDeviceKeyboard | kDevicePointer)) != (kDeviceKeyboard | kDevicePointer)) {
            Refused("remote input was not allowed");
            return;
        }
        const gchar* restore = nullptr;
        if (g_variant_lookup(results, "restore_token", "&s", &restore) && restore && *restore)
            RemoteDesktopToken().Save(restore);

        std::uint32_t node = 0;
        bool haveNode = false;
        if (GVariant* streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"))) {
            if (g_variant_n_children(streams) > 0) {
                GVariant* first = g_variant_get_child_value(streams, 0);
                g_variant_get_child(first, 0, "u", &node);
                g_variant_unref(first);
                haveNode = true;
            }
            g_variant_unref(streams);
        }
        if (haveNode)
            OpenStream(node);
        else
            Log("the session has no screen stream: no screenshots");

        WakeDevices();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_phase = Phase::Granted;
        m_told = false;
        Log("remote control granted");
    }

    // The desktop makes the session's keyboard and pointer when they are
    // first used, and on a seat without other devices windows take such a
    // newcomer late: the first key of the first command would be lost. A tap
    // of Shift and a pointer move there and back bring both in now.
    void WakeDevices()
    {
        const auto notify = [this](const char* method, GVariant* params) {
            GVariant* reply = g_dbus_connection_call_sync(m_bus, kPortalName, kPortalPath, kRemoteDesktop, method,
                                                          params, nullptr, G_DBUS_CALL_FLAGS_NONE, kInputTimeoutMs,
                                                          nullptr, nullptr);
            if (reply)
                g_variant_unref(reply);
        };
        const char* session = m_sessionHandle.c_str();
        notify("NotifyKeyboardKeysym", g_variant_new("(o@a{sv}iu)", session, Options({}), kShiftKeysym, 1u));
        notify("NotifyKeyboardKeysym", g_variant_new("(o@a{sv}iu)", session, Options({}), kShiftKeysym, 0u));
        notify("NotifyPointerMotion", g_variant_new("(o@a{sv}dd)", session, Options({}), 1.0, 0.0));
        notify("NotifyPointerMotion", g_variant_new("(o@a{sv}dd)", session, Options({}), -1.0, 0.0));
    }

    void OpenStream(std::uint32_t node)
    {
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            m_bus, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
            g_variant_new("(o@a{sv})", m_sessionHandle.c_str(), Options({})), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
        if (!reply) {
            Log("no PipeWire remote: " + ErrorText(error));
            return;
        }
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        const int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
        if (fds)
            g_object_unref(fds);
        if (fd < 0) {
            Log("no PipeWire remote: " + ErrorText(error));
            return;
        }
        const unsigned attempt = m_attempt;
        const bool started = m_frames.Start(fd, node, [this, attempt] {
            Invoke([attempt](PortalSession* self) {
                if (self->m_attempt == attempt)
                    self->Ended("the screen stream broke");
            });
        });
        if (!started)
            Log("the screen stream did not start: no screenshots");
    }

    // Lets go of the portal's session (closing it unless the desktop did).
    void DropSession(bool close)
    {
        Unsubscribe(m_responseWatch);
        Unsubscribe(m_closedWatch);
        m_step = nullptr;
        m_frames.Stop();
        std::string handle;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            handle.swap(m_sessionHandle);
        }
        if (close && !handle.empty() && m_bus && !g_dbus_connection_is_closed(m_bus)) {
            GVariant* reply = g_dbus_connection_call_sync(m_bus, kPortalName, handle.c_str(), kSession, "Close",
                                                          nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                          nullptr);
            if (reply)
                g_variant_unref(reply);
        }
    }

    void Refused(const char* why)
    {
        Log(std::string("no remote control: ") + why);
        DropSession(true);
        // X11 (XWayland) from now on, as on a desktop without the portal.
        DesktopBackend fallback = m_makeFallback ? m_makeFallback() : DesktopBackend{};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fallback = std::move(fallback);
            m_phase = Phase::Refused;
        }
        if (m_notices)
            m_notices(DesktopNotice::RemoteControlRefused);
    }

    void Ended(const char* why)
    {
        bool tell = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_phase == Phase::Refused || m_phase == Phase::Ended)
                return;
            tell = !m_told;
            m_told = true;
            m_phase = Phase::Ended;
        }
        Log(std::string("the session ended: ") + why);
        DropSession(true);
        if (tell && m_notices)
            m_notices(DesktopNotice::RemoteControlEnded);
    }

    // Under m_mutex, from any thread: asks the portal for a new session.
    void AskAgainLocked()
    {
        m_phase = Phase::Asking;
        Log("asking for remote control again");
        Invoke([](PortalSession* self) { self->BeginSession(); });
    }

    DesktopNoticeSink m_notices;
    std::function<DesktopBackend()> m_makeFallback;

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;

    // Portal thread only, but m_bus is set under m_mutex: workers take a
    // reference to it for their input calls.
    GDBusConnection* m_bus = nullptr;
    std::string m_sender;
    guint32 m_version = 0;
    guint m_watch = 0;
    guint m_responseWatch = 0;
    guint m_closedWatch = 0;
    Step m_step = nullptr;
    unsigned m_tokens = 0;
    std::atomic<unsigned> m_attempt{0};

    std::mutex m_mutex;
    Phase m_phase = Phase::Asking;  // under m_mutex
    bool m_told = false;            // under m_mutex: the last end was reported
    bool m_failedNow = false;       // under m_mutex: a command's input just found the session gone
    std::string m_sessionHandle;    // under m_mutex
    DesktopBackend m_fallback;      // under m_mutex once refused

    FrameStream m_frames;
    // The grabber's: one grab at a time.
    std::vector<unsigned char> m_frame;
    std::vector<unsigned char> m_converted;
};

class PortalInput : public InputInjector {
public:
    explicit PortalInput(std::shared_ptr<PortalSession> session) : m_session(std::move(session)) {}
    void Send(const InputRecord& record) override { m_session->Send(record); }
    bool ReachesDesktop() const override { return m_session->ReachesDesktop(); }
    bool TakesInputNow(InputDevice) override { return m_session->TakesInputNow(); }

private:
    std::shared_ptr<PortalSession> m_session;
};

class PortalGrabber : public ScreenGrabber {
public:
    explicit PortalGrabber(std::shared_ptr<PortalSession> session) : m_session(std::move(session)) {}
    bool GrabPrimary(ScreenPixels& out) override { return m_session->Grab(out); }

private:
    std::shared_ptr<PortalSession> m_session;
};

}  // namespace

std::optional<DesktopBackend> CreatePortalBackend(const DesktopNoticeSink& notices,
                                                  std::function<DesktopBackend()> fallback, std::string& whyNot)
{
    auto session = std::make_shared<PortalSession>(notices, std::move(fallback));
    if (!session->Start(whyNot))
        return std::nullopt;
    return DesktopBackend{"portal", std::make_unique<PortalInput>(session), std::make_unique<PortalGrabber>(session)};
}

}  // namespace orvantis
