#pragma once
// Screenshots through the portal: a ScreenCast session of one monitor,
// apart from the input session, whose PipeWire stream keeps the newest
// frame at hand. The desktop may end it whenever the screen changes (a
// monitor turned or plugged in, its media server restarted): the owner
// then makes a new one, which the kept restore token brings back without
// a dialog.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/desktop/ScreenGrabber.h"
#include "platform/desktop/portal/FrameStream.h"
#include "platform/desktop/portal/PortalSession.h"
#include "platform/desktop/portal/RestoreToken.h"

namespace orvantis {
namespace portal {

class ScreenCast {
public:
    ScreenCast(PortalThread& thread, PortalBus& bus, PortalRequests& requests)
        : m_thread(thread), m_bus(bus), m_session(thread, bus, requests)
    {
    }
    ~ScreenCast() { m_frames.Stop(); }

    // Portal thread: asks for the cast and opens its stream; `done` says how
    // that ended, `lost` when the desktop ends the cast later or its stream
    // breaks or pauses for longer than a renegotiation takes. `version`:
    // the portal's ScreenCast version (restore tokens from version 4 on).
    void Begin(std::uint32_t version, bool withToken, std::function<void(Outcome)> done,
               std::function<void()> lost);
    // Portal thread.
    void Close();
    // Whether a restore token is kept that a new cast can offer.
    bool HaveToken() const { return m_version >= 4 && !m_token.Read().empty(); }

    // Any thread, one call at a time: the newest frame, false when there is
    // none of the screen as it is now.
    bool Grab(ScreenPixels& out);

private:
    void OpenStream(std::uint32_t node, unsigned round, std::function<void(Outcome)> done);
    void Lost(unsigned round, const char* why);

    PortalThread& m_thread;
    PortalBus& m_bus;
    PortalSession m_session;
    FrameStream m_frames;
    RestoreToken m_token{"screen-cast-restore-token"};
    std::uint32_t m_version = 0;
    unsigned m_round = 0;       // portal thread
    unsigned m_pauseTimer = 0;  // portal thread
    unsigned m_startTimer = 0;  // portal thread
    // Told once the stream streams (the cast counts as granted only then).
    std::function<void(Outcome)> m_starting;
    std::function<void()> m_lost;
    // The grabber's: one grab at a time.
    std::vector<unsigned char> m_frame;
    std::vector<unsigned char> m_converted;
};

}  // namespace portal
}  // namespace orvantis
