#pragma once
// The backend's own Wayland connection, and waiting on it: every wait for
// the compositor has a deadline, so a compositor that hangs cannot hold a
// worker forever.

#include <cstdint>
#include <functional>

#include <wayland-client.h>

namespace orvantis {
namespace wlroots {

// How long a request may wait for the compositor's answer. A screen copy
// waits for the next frame (about 17 ms at 60 Hz); a loaded machine may
// take far longer, a hung compositor forever.
constexpr int kAnswerTimeoutMs = 2000;

// Milliseconds of the monotonic clock (wrapping), as the protocols' event
// times and our deadlines count them.
std::uint32_t NowMs();

class Connection {
public:
    explicit Connection(wl_display* display = nullptr) : display_(display) {}

    wl_display* Display() const { return display_; }

    // Whether the connection still holds (no protocol or socket error).
    bool Alive() const { return display_ && wl_display_get_error(display_) == 0; }

    // Sends what is queued. A full socket (EAGAIN) sends the rest with the
    // next request; anything else shows as the display's error.
    void Flush();

    // Handles whatever the compositor sent meanwhile (outputs that came,
    // went or moved, or the end of the connection), without waiting:
    // unread events would fill the socket until the compositor gives up on
    // us.
    void TakeEvents();

    // Reads and handles events until `done`; false when the clock passes
    // `deadline` (NowMs()'s count) first or the connection fails.
    bool DispatchUntil(const std::function<bool()>& done, std::uint32_t deadline);

    // Waits until the compositor has handled every request sent so far,
    // and we every event it sent before (by `deadline`, or for
    // kAnswerTimeoutMs).
    bool Roundtrip();
    bool Roundtrip(std::uint32_t deadline);

private:
    wl_display* display_;
};

}  // namespace wlroots
}  // namespace orvantis
