#include "platform/desktop/portal/ScreenCast.h"

#include <unistd.h>

#include "platform/desktop/portal/PortalLog.h"

namespace orvantis {
namespace portal {

namespace {

constexpr guint32 kSourceMonitor = 1;
constexpr guint32 kPersistUntilRevoked = 2;
// The first cast's dialog waits for the presenter; a restored one shows
// none and needs only the portal's own time.
constexpr int kDialogDeadlineMs = 5 * 60 * 1000;
constexpr int kRestoreDeadlineMs = 20000;
constexpr int kCallTimeoutMs = 10000;
// How long a stream may pause (renegotiating its format, its link made
// again by a restarted session manager) before it counts as broken.
constexpr int kLongestPauseMs = 3000;
// How long a new stream may take to stream: one the desktop's session
// manager never links (it was restarting just then) would wait for ever.
constexpr int kStreamStartMs = 5000;
// How long a grab waits for a frame of a stream that has none just now.
constexpr int kFrameWaitMs = 1500;

}  // namespace

void ScreenCast::Begin(std::uint32_t version, bool withToken, std::function<void(Outcome)> done,
                       std::function<void()> lost)
{
    Close();
    const unsigned round = ++m_round;
    m_version = version;
    m_lost = std::move(lost);
    const bool keeps = version >= 4;
    const std::string restore = keeps && withToken ? m_token.Read() : std::string();
    OptionList options{{"types", g_variant_new_uint32(kSourceMonitor)},
                       {"multiple", g_variant_new_boolean(FALSE)},
                       {"persist_mode", keeps ? g_variant_new_uint32(kPersistUntilRevoked) : nullptr},
                       {"restore_token", restore.empty() ? nullptr : g_variant_new_string(restore.c_str())}};
    m_session.Begin(
        kScreenCast, "SelectSources", std::move(options), restore.empty() ? kDialogDeadlineMs : kRestoreDeadlineMs,
        [this, round, done](Outcome outcome, GVariant* results) {
            if (round != m_round)
                return;
            if (outcome != Outcome::Granted) {
                done(outcome);
                return;
            }
            const gchar* token = nullptr;
            if (g_variant_lookup(results, "restore_token", "&s", &token) && token && *token)
                m_token.Save(token);
            std::uint32_t node = 0;
            bool haveNode = false;
            if (GVariant* streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"))) {
                if (g_variant_n_children(streams) > 0) {
                    g_variant_get_child(streams, 0, "(u@a{sv})", &node, nullptr);
                    haveNode = true;
                }
                g_variant_unref(streams);
            }
            if (!haveNode) {
                Log("the screen cast has no stream");
                m_session.Close();
                done(Outcome::Failed);
                return;
            }
            OpenStream(node, round, done);
        },
        [this, round] { Lost(round, "the desktop closed the screen cast"); });
}

void ScreenCast::OpenStream(std::uint32_t node, unsigned round, std::function<void(Outcome)> done)
{
    GVariant* params = g_variant_new("(o@a{sv})", m_session.Handle().c_str(), Options({}));
    m_bus.CallForFd(kScreenCast, "OpenPipeWireRemote", params, kCallTimeoutMs,
                    [this, node, round, done](int fd, const std::string& why) {
                        if (round != m_round) {
                            if (fd >= 0)
                                ::close(fd);
                            return;
                        }
                        if (fd < 0) {
                            Log("no PipeWire remote: " + why);
                            m_session.Close();
                            done(Outcome::Failed);
                            return;
                        }
                        FrameStream::Events events;
                        // On the stream's thread: handed on to ours.
                        events.lost = [this, round] {
                            m_thread.Post([this, round] { Lost(round, "the screen stream broke"); });
                        };
                        events.paused = [this, round](bool paused) {
                            m_thread.Post([this, round, paused] {
                                if (round != m_round)
                                    return;
                                if (!paused && m_starting) {
                                    // Granted once it streams.
                                    m_thread.Cancel(m_startTimer);
                                    std::function<void(Outcome)> starting = std::move(m_starting);
                                    m_starting = nullptr;
                                    starting(Outcome::Granted);
                                    return;
                                }
                                m_thread.Cancel(m_pauseTimer);
                                if (paused)
                                    m_pauseTimer = m_thread.After(kLongestPauseMs, [this, round] {
                                        m_pauseTimer = 0;
                                        Lost(round, "the screen stream stays paused");
                                    });
                            });
                        };
                        if (!m_frames.Start(fd, node, std::move(events))) {
                            Log("the screen stream did not start");
                            m_session.Close();
                            done(Outcome::Failed);
                            return;
                        }
                        m_starting = done;
                        m_startTimer = m_thread.After(kStreamStartMs, [this, round] {
                            m_startTimer = 0;
                            if (round != m_round || !m_starting)
                                return;
                            Log("the screen stream does not stream");
                            std::function<void(Outcome)> starting = std::move(m_starting);
                            Close();
                            starting(Outcome::Failed);
                        });
                    });
}

void ScreenCast::Lost(unsigned round, const char* why)
{
    if (round != m_round)
        return;
    Log(why);
    if (m_starting) {
        // Broke before it ever streamed: the request failed.
        std::function<void(Outcome)> starting = std::move(m_starting);
        Close();
        starting(Outcome::Failed);
        return;
    }
    std::function<void()> lost = std::move(m_lost);
    Close();
    if (lost)
        lost();
}

void ScreenCast::Close()
{
    ++m_round;
    m_thread.Cancel(m_pauseTimer);
    m_thread.Cancel(m_startTimer);
    m_starting = nullptr;
    m_lost = nullptr;
    m_frames.Stop();
    m_session.Close();
}

bool ScreenCast::Grab(ScreenPixels& out)
{
    PackedPixels frame;
    return m_frames.CopyLatest(m_frame, frame, kFrameWaitMs) && HandOutPixels(frame, m_converted, out);
}

}  // namespace portal
}  // namespace orvantis
