#pragma once
// The screen stream of a portal's screen cast: a PipeWire stream of our own,
// on a loop thread of its own, that keeps the newest frame at hand for the
// next screenshot.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/video/raw.h>

#include "platform/desktop/PixelConvert.h"

namespace orvantis {
namespace portal {

class FrameStream {
public:
    // Told on the stream's own thread (with its loop locked: hand the work
    // on, do not call back in).
    struct Events {
        // The stream failed, its node went, or the PipeWire connection broke.
        std::function<void()> lost;
        // The stream stopped streaming (true) or started again (false).
        std::function<void(bool paused)> paused;
    };

    FrameStream();
    ~FrameStream() { Stop(); }
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // Connects to `node` through `fd` (the portal's PipeWire remote), which
    // it takes over in every case.
    bool Start(int fd, std::uint32_t node, Events events);
    void Stop();

    // Copies the newest frame into `copy` and describes it in `layout`:
    // only one the stream still lends us while it streams, after waiting
    // up to `waitMs` for one. False when there is none.
    bool CopyLatest(std::vector<unsigned char>& copy, PackedPixels& layout, int waitMs);

private:
    bool Connect(int fd, std::uint32_t node);
    void StopLocked();
    void SetFrameReady(bool ready);

    // On the stream's thread, with its loop locked.
    void OnProcess();
    void OnRemoveBuffer(pw_buffer* buffer);
    void OnParamChanged(uint32_t id, const spa_pod* param);
    void OnStateChanged(pw_stream_state old, pw_stream_state state, const char* error);
    void OnCoreError(uint32_t id, int res, const char* message);

    static const pw_stream_events kStreamEvents;
    static const pw_core_events kCoreEvents;

    std::mutex m_mutex;  // Start, Stop and copies, one at a time
    Events m_events;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_coreListener{};
    spa_hook m_streamListener{};
    // Under the stream loop's lock.
    pw_buffer* m_latest = nullptr;
    bool m_streaming = false;
    spa_video_info_raw m_format{};
    bool m_formatKnown = false;

    // A frame is at hand while the stream streams.
    std::mutex m_frameMutex;
    std::condition_variable m_frameArrived;
    bool m_frameReady = false;
};

}  // namespace portal
}  // namespace orvantis
