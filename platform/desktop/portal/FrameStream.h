#pragma once
// The screen stream of a portal's screen cast: a PipeWire stream of our own,
// on a loop thread of its own, that keeps the newest frame at hand for the
// next screenshot.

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
    // Called on the stream's own thread when the stream fails or the
    // PipeWire connection breaks.
    using OnLost = std::function<void()>;

    FrameStream();
    ~FrameStream() { Stop(); }
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // Connects to `node` through `fd` (the portal's PipeWire remote), which
    // it takes over in every case.
    bool Start(int fd, std::uint32_t node, OnLost onLost);
    void Stop();

    // Copies the newest frame into `copy` and describes it in `layout`.
    bool CopyLatest(std::vector<unsigned char>& copy, PackedPixels& layout);

private:
    void StopLocked();

    // On the stream's thread, with its loop locked.
    void OnProcess();
    void OnParamChanged(uint32_t id, const spa_pod* param);
    void OnStateChanged(pw_stream_state old, pw_stream_state state, const char* error);
    void OnCoreError(uint32_t id, int res, const char* message);

    static const pw_stream_events kStreamEvents;
    static const pw_core_events kCoreEvents;

    std::mutex m_mutex;  // Start, Stop and copies, one at a time
    OnLost m_onLost;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_coreListener{};
    spa_hook m_streamListener{};
    // Under the stream loop's lock.
    pw_buffer* m_latest = nullptr;
    bool m_streamed = false;
    spa_video_info_raw m_format{};
    bool m_formatKnown = false;
};

}  // namespace portal
}  // namespace orvantis
