#include "platform/desktop/wlroots/Connection.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

namespace orvantis {
namespace wlroots {

std::uint32_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

void Connection::Flush()
{
    wl_display_flush(display_);
}

void Connection::TakeEvents()
{
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0)
            return;
    }
    pollfd pfd{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&pfd, 1, 0) > 0)
        wl_display_read_events(display_);
    else
        wl_display_cancel_read(display_);
    wl_display_dispatch_pending(display_);
}

bool Connection::DispatchUntil(const std::function<bool()>& done, std::uint32_t deadline)
{
    for (;;) {
        if (wl_display_dispatch_pending(display_) < 0)
            return false;
        if (done())
            return true;
        if (wl_display_prepare_read(display_) != 0)
            continue;  // more queued meanwhile: handle those first
        if (wl_display_flush(display_) < 0 && errno != EAGAIN && errno != EPIPE) {
            wl_display_cancel_read(display_);
            return false;
        }
        // The difference read as signed: a deadline already passed is <= 0.
        const int left = static_cast<int>(deadline - NowMs());
        pollfd pfd{wl_display_get_fd(display_), POLLIN, 0};
        const int n = left > 0 ? poll(&pfd, 1, left) : 0;
        if (n <= 0) {
            wl_display_cancel_read(display_);
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        if (wl_display_read_events(display_) < 0)
            return false;
    }
}

bool Connection::Roundtrip()
{
    return Roundtrip(NowMs() + kAnswerTimeoutMs);
}

bool Connection::Roundtrip(std::uint32_t deadline)
{
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    static const wl_callback_listener listener = {
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &done);
    const bool answered = DispatchUntil([&] { return done; }, deadline);
    wl_callback_destroy(callback);
    return answered && Alive();
}

}  // namespace wlroots
}  // namespace orvantis
