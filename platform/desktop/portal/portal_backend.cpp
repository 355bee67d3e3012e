// The portal backend: probes the portal, runs the two sessions as
// PortalStates decides, and serves the injector and the grabber from them.
//
// Workers (connection threads) call in from any thread; the state is under
// one lock, and everything that speaks to the portal is handed to the portal
// thread, never done while that lock is held.

#include "platform/desktop/portal/PortalBackend.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Product.h"
#include "platform/desktop/Announce.h"
#include "platform/desktop/portal/PortalBus.h"
#include "platform/desktop/portal/PortalLog.h"
#include "platform/desktop/portal/PortalRequest.h"
#include "platform/desktop/portal/PortalStates.h"
#include "platform/desktop/portal/RemoteInput.h"
#include "platform/desktop/portal/ScreenCast.h"

namespace orvantis {

namespace {

using namespace portal;

// A bus that takes longer than this to let us in is no bus to wait for: the
// program goes on without the portal.
constexpr int kConnectDeadlineMs = 5000;
constexpr int kRegisterTimeoutMs = 5000;
// The portal starts on demand with its desktop's backend, which may take a
// while on a busy machine; a frozen one is waited for this long in all.
constexpr int kPropertyTimeoutMs = 25000;
constexpr int kProbeForMs = 60000;
// A portal that has just (re)started may report its remote desktop before
// its desktop's backend is there: asked again this often, this many times.
constexpr int kProbeRetryMs = 2000;
constexpr int kProbeRetries = 5;
// While input calls find the portal frozen, it is asked this often whether
// it answers again.
constexpr int kStallCheckMs = 1000;

constexpr guint32 kDeviceKeyboard = 1;
constexpr guint32 kDevicePointer = 2;
constexpr guint32 kSourceMonitor = 1;

// Whether the desktop's media server (PipeWire) takes connections: a screen
// cast asked for while it is down fails for that reason alone.
bool MediaServerUp()
{
    const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (!dir || !*dir)
        dir = std::getenv("XDG_RUNTIME_DIR");
    const char* name = std::getenv("PIPEWIRE_REMOTE");
    if (!dir || !*dir)
        return true;  // cannot tell: try
    const std::string path = std::string(dir) + "/" + (name && *name && name[0] != '/' ? name : "pipewire-0");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return true;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
}

class Backend {
public:
    Backend(DesktopNoticeSink notices, std::function<DesktopBackend()> fallback, std::string whyEarlier)
        : m_notices(std::move(notices)),
          m_makeFallback(std::move(fallback)),
          m_whyEarlier(std::move(whyEarlier)),
          m_thread(std::make_unique<PortalThread>()),
          m_bus(*m_thread),
          m_requests(*m_thread, m_bus),
          m_input(*m_thread, m_bus, m_requests),
          m_cast(*m_thread, m_bus, m_requests)
    {
        m_bus.OnClosed([this] { PortalGone("the session bus closed"); });
        m_thread->Post([this] { Probe(); });
    }

    ~Backend()
    {
        m_thread->Post([this] {
            m_input.ReleaseHeld();
            m_input.Close();
            m_cast.Close();
            m_requests.DropAll();
            m_bus.Drop();
        });
        // Runs what was posted, then ends; the parts beside it go after, the
        // thread's own object last.
        m_thread->Stop();
    }

    // --- Any thread. ---

    bool ReachesDesktop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_states.Input() != InputState::Fallback)
            return true;
        return m_fallback.input && m_fallback.input->ReachesDesktop();
    }

    bool TakesInputNow()
    {
        bool take = false;
        Todo todo;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            todo = m_states.Command(take);
            if (take && m_states.Input() == InputState::Fallback)
                take = m_fallback.input != nullptr;
        }
        Do(std::move(todo));
        return take;
    }

    void Send(const InputRecord& record)
    {
        InputState state;
        bool stalled = false;
        InputInjector* fallback = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            state = m_states.Input();
            stalled = m_states.Stalled();
            fallback = m_fallback.input.get();
        }
        if (state == InputState::Fallback) {
            if (fallback)
                fallback->Send(record);
            return;
        }
        // Also when the session is not granted just now: the release of a
        // key that went down is never held back.
        const RemoteInput::Sent sent = m_input.Send(record, state == InputState::Granted && !stalled);
        if (sent == RemoteInput::Sent::Stalled) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_states.InputStalled();
            }
            m_thread->Post([this] { WatchStall(); });
        } else if (sent == RemoteInput::Sent::Gone && state == InputState::Granted) {
            m_thread->Post([this] { InputClosed(); });
        }
    }

    bool Grab(ScreenPixels& out)
    {
        CastState cast;
        InputState input;
        ScreenGrabber* fallback = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            cast = m_states.Cast();
            input = m_states.Input();
            fallback = m_fallback.grabber.get();
        }
        if (cast == CastState::Streaming)
            return m_cast.Grab(out);
        if (input == InputState::Fallback && fallback)
            return fallback->GrabPrimary(out);
        return false;  // no screenshot of the screen as it is: the phone is told so
    }

private:
    // --- Portal thread. ---

    template <typename Event>
    void Decide(Event event)
    {
        Todo todo;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            todo = event(m_states);
        }
        Do(std::move(todo));
    }

    // Any thread: carries out what the states decided.
    void Do(Todo todo)
    {
        for (const DesktopNotice& notice : todo.notices)
            if (m_notices)
                m_notices(notice);
        if (todo.askInputInMs < 0 && todo.askCastInMs < 0 && !todo.dropCast && !todo.useFallback)
            return;
        m_thread->Post([this, todo] {
            if (todo.useFallback)
                UseFallback();
            if (todo.dropCast)
                m_cast.Close();
            if (todo.askInputInMs >= 0)
                Later(m_inputTimer, todo.askInputInMs, [this, token = todo.inputWithToken] { AskInput(token); });
            if (todo.askCastInMs >= 0)
                Later(m_castTimer, todo.askCastInMs, [this, token = todo.castWithToken] { AskCast(token); });
        });
    }

    void Later(unsigned& timer, int ms, std::function<void()> work)
    {
        m_thread->Cancel(timer);
        if (ms == 0) {
            work();
            return;
        }
        timer = m_thread->After(ms, [&timer, work] {
            timer = 0;
            work();
        });
    }

    void Announce(const std::string& why)
    {
        if (m_announced)
            return;
        m_announced = true;
        if (why.empty()) {
            AnnounceDesktopBackend("portal", "");
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        AnnounceDesktopBackend(m_fallback.name.empty() ? "x11" : m_fallback.name,
                               m_whyEarlier + (m_whyEarlier.empty() ? "" : "; ") + "portal: " + why);
    }

    void UseFallback()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_fallback.input)
                return;
        }
        DesktopBackend fallback = m_makeFallback ? m_makeFallback() : DesktopBackend{};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fallback = std::move(fallback);
    }

    // Connects (again, after the bus or the portal went away) and registers
    // the program under its own name, then goes on with `next`.
    void WithBus(std::function<void(bool ok, const std::string& why)> next)
    {
        if (m_bus.Connected()) {
            next(true, "");
            return;
        }
        // One connection at a time: who comes while it is made waits for it.
        m_waitingForBus.push_back(std::move(next));
        if (m_waitingForBus.size() > 1)
            return;
        auto told = [this](bool ok, const std::string& why) {
            std::vector<std::function<void(bool, const std::string&)>> waiting;
            waiting.swap(m_waitingForBus);
            for (auto& w : waiting)
                w(ok, why);
        };
        m_bus.Connect(kConnectDeadlineMs, [this, told](bool ok, const std::string& why) {
            if (!ok) {
                told(false, why);
                return;
            }
            m_bus.WatchPortal([this] { m_thread->Post([this] { PortalBack(); }); },
                              [this] { m_thread->Post([this] { PortalGone("the portal went away"); }); });
            m_bus.WatchDesktopBackend([this] { m_thread->Post([this] { DesktopBackendGone(); }); });
            // Before any other portal call, so that the desktop keeps
            // permissions and tokens under the program's own name
            // (xdg-desktop-portal 1.19.3 and later; older ones lack it).
            m_bus.Call(kRegistry, "Register", g_variant_new("(s@a{sv})", kAppId, Options({})), nullptr,
                       kRegisterTimeoutMs, [told](GVariant*, GError* error) {
                           if (error && !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
                               !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE))
                               Log(std::string("registering with the portal: ") + error->message);
                           told(true, "");
                       });
        });
    }

    void Property(const char* interface, const char* name, std::function<void(guint32, GError*)> done)
    {
        m_bus.Call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)",
                   kPropertyTimeoutMs, [done](GVariant* reply, GError* error) {
                       guint32 number = 0;
                       if (reply) {
                           GVariant* value = nullptr;
                           g_variant_get(reply, "(v)", &value);
                           if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
                               number = g_variant_get_uint32(value);
                           g_variant_unref(value);
                       }
                       done(number, error);
                   });
    }

    void Probe()
    {
        m_probeStart = g_get_monotonic_time();
        WithBus([this](bool ok, const std::string& why) {
            if (!ok) {
                ProbeDone(false, why);
                return;
            }
            ProbeRemoteDesktop(0);
        });
    }

    void RetryProbe(int attempt, const std::string& why)
    {
        const bool timeLeft = g_get_monotonic_time() - m_probeStart < kProbeForMs * G_TIME_SPAN_MILLISECOND;
        if (attempt >= kProbeRetries || !timeLeft) {
            ProbeDone(false, why);
            return;
        }
        Log(why + ": asking again");
        m_thread->After(kProbeRetryMs, [this, attempt] { ProbeRemoteDesktop(attempt + 1); });
    }

    void ProbeRemoteDesktop(int attempt)
    {
        Property(kRemoteDesktop, "version", [this, attempt](guint32 version, GError* error) {
            if (error) {
                if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
                    ProbeDone(false, std::string("no ") + kPortalName + " on the session bus");
                    return;
                }
                // A frozen portal, or one whose desktop backend is being
                // started again: not a final no.
                const bool timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
                RetryProbe(timedOut ? 0 : attempt, std::string("no ") + kRemoteDesktop + " (" + error->message + ")");
                return;
            }
            m_rdVersion = version;
            Property(kRemoteDesktop, "AvailableDeviceTypes", [this, attempt](guint32 devices, GError* error) {
                if (error || (devices & (kDeviceKeyboard | kDevicePointer)) != (kDeviceKeyboard | kDevicePointer)) {
                    // A portal whose desktop backend was restarted may say 0
                    // until the portal itself restarts (xdg-desktop-portal
                    // 1.22), and still make sessions: asked again for a
                    // while, then the session request has the last word.
                    if (attempt < kProbeRetries) {
                        RetryProbe(attempt, "the portal's remote desktop has no keyboard and pointer");
                        return;
                    }
                    Log("the portal still names no keyboard and pointer: asking for a session all the same");
                }
                Property(kScreenCast, "version", [this](guint32 version, GError*) {
                    m_castVersion = version;
                    Property(kScreenCast, "AvailableSourceTypes", [this](guint32 sources, GError*) {
                        if (!(sources & kSourceMonitor))
                            Log("the portal's screen cast offers no monitor: no screenshots");
                        m_castOffered = (sources & kSourceMonitor) != 0;
                        ProbeDone(true, "");
                    });
                });
            });
        });
    }

    void ProbeDone(bool there, const std::string& why)
    {
        if (!there) {
            Log(why);
            UseFallback();
        }
        Announce(there ? "" : why);
        Decide([there](PortalStates& s) { return s.ProbeDone(there); });
    }

    void AskInput(bool withToken)
    {
        WithBus([this, withToken](bool ok, const std::string& why) {
            if (!ok) {
                Log(why);
                Decide([](PortalStates& s) { return s.InputAnswered(Outcome::Failed); });
                return;
            }
            Log(withToken ? "asking for remote control" : "asking for remote control, at the PC");
            m_input.Begin(
                m_rdVersion, withToken,
                [this](Outcome outcome) {
                    if (outcome == Outcome::Granted)
                        Log("remote control granted");
                    Decide([outcome](PortalStates& s) { return s.InputAnswered(outcome); });
                },
                [this] { InputClosed(); });
        });
    }

    void InputClosed()
    {
        m_input.Close();
        Decide([](PortalStates& s) { return s.InputClosed(); });
    }

    void AskCast(bool withToken)
    {
        if (!m_castOffered) {
            Decide([](PortalStates& s) { return s.CastAnswered(Outcome::Failed, false); });
            return;
        }
        const bool restoring = withToken && m_cast.HaveToken();
        if (restoring && !MediaServerUp()) {
            // Nothing to ask for until the media server is back; the token
            // stays unspent.
            Later(m_castTimer, 1000, [this] { AskCast(true); });
            return;
        }
        WithBus([this, withToken, restoring](bool ok, const std::string& why) {
            if (!ok) {
                Log(why);
                Decide([restoring](PortalStates& s) { return s.CastAnswered(Outcome::Failed, restoring); });
                return;
            }
            Log(restoring ? "restoring the screen cast" : "asking for the screen cast");
            m_cast.Begin(
                m_castVersion, withToken,
                [this, restoring](Outcome outcome) {
                    if (outcome == Outcome::Granted)
                        Log("screen cast granted");
                    const bool mediaUp = outcome == Outcome::Granted || MediaServerUp();
                    Decide([outcome, restoring, mediaUp](PortalStates& s) {
                        return s.CastAnswered(outcome, restoring, mediaUp);
                    });
                },
                [this] {
                    const bool token = m_cast.HaveToken();
                    Decide([token](PortalStates& s) { return s.CastLost(token); });
                });
        });
    }

    void PortalGone(const std::string& why)
    {
        Log(why);
        m_requests.DropAll();
        m_input.Close();
        m_cast.Close();
        m_bus.Drop();
        const bool token = m_cast.HaveToken();
        Decide([token](PortalStates& s) {
            Todo todo = s.InputClosed();
            Todo cast = s.CastLost(token);
            todo.notices.insert(todo.notices.end(), cast.notices.begin(), cast.notices.end());
            todo.askCastInMs = cast.askCastInMs;
            todo.castWithToken = cast.castWithToken;
            return todo;
        });
    }

    // The desktop's side of our sessions ended with its portal backend: what
    // they would send now reaches nothing. The cast is made again (the
    // desktop's backend comes back on demand); control is asked for at the
    // PC by the next command.
    void DesktopBackendGone()
    {
        Log("the desktop's portal backend went away");
        InputClosed();
        const bool token = m_cast.HaveToken();
        Decide([token](PortalStates& s) { return s.CastLost(token); });
    }

    void PortalBack()
    {
        // A cast waiting for the portal need not wait for its timer.
        bool restoring = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            restoring = m_states.Cast() == CastState::Restoring;
        }
        if (m_castTimer && restoring)
            Later(m_castTimer, 0, [this] { AskCast(true); });
    }

    // Asks the portal, while it does not answer input calls in time,
    // whether it answers again.
    void WatchStall()
    {
        if (m_stallWatch)
            return;
        m_stallWatch = true;
        Property(kRemoteDesktop, "version", [this](guint32, GError* error) {
            m_stallWatch = false;
            if (!error) {
                Log("the portal answers again");
                std::lock_guard<std::mutex> lock(m_mutex);
                m_states.InputAnswering();
                return;
            }
            m_thread->After(kStallCheckMs, [this] { WatchStall(); });
        });
    }

    DesktopNoticeSink m_notices;
    std::function<DesktopBackend()> m_makeFallback;
    const std::string m_whyEarlier;

    std::unique_ptr<PortalThread> m_thread;
    PortalBus m_bus;
    PortalRequests m_requests;
    RemoteInput m_input;
    ScreenCast m_cast;

    // Portal thread only.
    guint32 m_rdVersion = 0;
    guint32 m_castVersion = 0;
    bool m_castOffered = false;
    bool m_announced = false;
    bool m_stallWatch = false;
    gint64 m_probeStart = 0;
    unsigned m_inputTimer = 0;
    unsigned m_castTimer = 0;
    std::vector<std::function<void(bool, const std::string&)>> m_waitingForBus;

    std::mutex m_mutex;
    PortalStates m_states;      // under m_mutex
    DesktopBackend m_fallback;  // under m_mutex; made once, kept to the end
};

class PortalInput : public InputInjector {
public:
    explicit PortalInput(std::shared_ptr<Backend> backend) : m_backend(std::move(backend)) {}
    void Send(const InputRecord& record) override { m_backend->Send(record); }
    bool ReachesDesktop() const override { return m_backend->ReachesDesktop(); }
    bool TakesInputNow(InputDevice) override { return m_backend->TakesInputNow(); }

private:
    std::shared_ptr<Backend> m_backend;
};

class PortalGrabber : public ScreenGrabber {
public:
    explicit PortalGrabber(std::shared_ptr<Backend> backend) : m_backend(std::move(backend)) {}
    bool GrabPrimary(ScreenPixels& out) override { return m_backend->Grab(out); }

private:
    std::shared_ptr<Backend> m_backend;
};

}  // namespace

DesktopBackend CreatePortalBackend(const DesktopNoticeSink& notices, std::function<DesktopBackend()> fallback,
                                   const std::string& whyEarlier)
{
    auto backend = std::make_shared<Backend>(notices, std::move(fallback), whyEarlier);
    return DesktopBackend{"portal", std::make_unique<PortalInput>(backend), std::make_unique<PortalGrabber>(backend)};
}

}  // namespace orvantis
