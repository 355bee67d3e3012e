#include "platform/desktop/portal/FrameStream.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <cstring>
#include <string>

#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/pod/builder.h>

#include "platform/desktop/portal/PortalLog.h"

namespace orvantis {
namespace portal {

namespace {

// How the bytes of a frame's pixel lie in memory: SPA names a format by
// them ("BGRx"), and the shared table knows each name.
bool LayoutOf(spa_video_format format, PackedPixels& layout)
{
    return LayoutOfSpaFormat(spa_debug_type_find_short_name(spa_type_video_format, format), layout);
}

// The loop's lock, held for a scope: released however the scope ends.
class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
    ~LoopLock() { pw_thread_loop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* m_loop;
};

// The formats we take: every packed RGB layout the pixel table knows, of any
// size and rate, in memory the process can map.
const spa_pod* FormatOffer(spa_pod_builder& builder)
{
    spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction rate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(11, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR,
                               SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_BGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
}

}  // namespace

FrameStream::FrameStream()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

bool FrameStream::Start(int fd, std::uint32_t node, Events events)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    StopLocked();
    m_events = std::move(events);
    m_loop = pw_thread_loop_new("orvantis-screen", nullptr);
    if (!m_loop) {
        ::close(fd);
        return false;
    }
    bool ok = false;
    {
        LoopLock loopLock(m_loop);
        ok = Connect(fd, node);
    }
    if (ok)
        ok = pw_thread_loop_start(m_loop) == 0;
    if (!ok)
        StopLocked();
    return ok;
}

bool FrameStream::Connect(int fd, std::uint32_t node)
{
    m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
    if (!m_context) {
        ::close(fd);
        return false;
    }
    m_core = pw_context_connect_fd(m_context, fd, nullptr, 0);
    if (!m_core)
        return false;
    pw_core_add_listener(m_core, &m_coreListener, &kCoreEvents, this);
    m_stream = pw_stream_new(m_core, "Orvantis screen",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!m_stream)
        return false;
    pw_stream_add_listener(m_stream, &m_streamListener, &kStreamEvents, this);
    unsigned char storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[1] = {FormatOffer(builder)};
    // Frames in memory the process can map (no GPU buffers: the encoder
    // reads the pixels with the processor anyway).
    return pw_stream_connect(m_stream, PW_DIRECTION_INPUT, node,
                             static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                             params, 1) == 0;
}

void FrameStream::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    StopLocked();
}

bool FrameStream::CopyLatest(std::vector<unsigned char>& copy, PackedPixels& layout, int waitMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_loop)
        return false;
    // A stream that has just started, or is renegotiating its format, has
    // no frame of the screen as it is: wait a little for one.
    {
        std::unique_lock<std::mutex> frames(m_frameMutex);
        m_frameArrived.wait_for(frames, std::chrono::milliseconds(waitMs), [this] { return m_frameReady; });
    }
    LoopLock loopLock(m_loop);
    if (!m_latest || !m_streaming || !m_formatKnown || !LayoutOf(m_format.format, layout))
        return false;
    const spa_data& d = m_latest->buffer->datas[0];
    const int width = static_cast<int>(m_format.size.width);
    const int height = static_cast<int>(m_format.size.height);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (layout.bitsPerPixel / 8);
    const std::size_t stride = d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride) : rowBytes;
    const std::size_t offset = d.chunk->offset;
    const std::size_t needed = height > 0 ? offset + stride * (height - 1) + rowBytes : 0;
    if (width <= 0 || height <= 0 || stride < rowBytes || needed > d.maxsize)
        return false;
    try {
        copy.resize(rowBytes * height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto* from = static_cast<const unsigned char*>(d.data) + offset;
    for (int y = 0; y < height; ++y)
        std::memcpy(copy.data() + rowBytes * y, from + stride * y, rowBytes);
    layout.data = copy.data();
    layout.width = width;
    layout.height = height;
    layout.stride = rowBytes;
    return true;
}

void FrameStream::StopLocked()
{
    if (!m_loop)
        return;
    pw_thread_loop_stop(m_loop);
    if (m_stream) {
        // Buffers go back to the stream before it goes; it frees them.
        m_latest = nullptr;
        spa_hook_remove(&m_streamListener);
        pw_stream_destroy(m_stream);
        m_stream = nullptr;
    }
    if (m_core) {
        spa_hook_remove(&m_coreListener);
        pw_core_disconnect(m_core);
        m_core = nullptr;
    }
    if (m_context) {
        pw_context_destroy(m_context);
        m_context = nullptr;
    }
    pw_thread_loop_destroy(m_loop);
    m_loop = nullptr;
    m_formatKnown = false;
    m_streaming = false;
    SetFrameReady(false);
    m_events = Events{};
}

void FrameStream::SetFrameReady(bool ready)
{
    std::lock_guard<std::mutex> frames(m_frameMutex);
    m_frameReady = ready;
    if (ready)
        m_frameArrived.notify_all();
}

// A buffer that holds pixels we can read: one data block, mapped, not
// marked as damaged or empty (a cursor's move sends those).
static bool HoldsFrame(const pw_buffer* b)
{
    if (!b || !b->buffer || b->buffer->n_datas < 1)
        return false;
    const spa_data& d = b->buffer->datas[0];
    return d.data && d.chunk && d.chunk->size > 0 && !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
}

void FrameStream::OnProcess()
{
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(m_stream)) {
        if (newest)
            pw_stream_queue_buffer(m_stream, newest);
        newest = next;
    }
    if (!newest)
        return;
    // Buffers without pixels leave the previous frame in place.
    if (!HoldsFrame(newest)) {
        pw_stream_queue_buffer(m_stream, newest);
        return;
    }
    if (m_latest)
        pw_stream_queue_buffer(m_stream, m_latest);
    m_latest = newest;
    SetFrameReady(m_streaming);
}

void FrameStream::OnRemoveBuffer(pw_buffer* buffer)
{
    // The stream takes its buffers back when it renegotiates: one it took is
    // no longer ours to read.
    if (buffer == m_latest) {
        m_latest = nullptr;
        SetFrameReady(false);
    }
}

void FrameStream::OnParamChanged(uint32_t id, const spa_pod* param)
{
    if (!param || id != SPA_PARAM_Format)
        return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return;
    spa_video_info_raw format{};
    if (spa_format_video_raw_parse(param, &format) < 0)
        return;
    // A frame of the old format would be read in the new one.
    if (m_latest) {
        pw_stream_queue_buffer(m_stream, m_latest);
        m_latest = nullptr;
        SetFrameReady(false);
    }
    m_format = format;
    m_formatKnown = true;
    unsigned char storage[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(m_stream, params, 1);
}

void FrameStream::OnStateChanged(pw_stream_state old, pw_stream_state state, const char* error)
{
    const bool wasStreaming = m_streaming;
    m_streaming = state == PW_STREAM_STATE_STREAMING;
    SetFrameReady(m_streaming && m_latest);
    if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && old != state)) {
        // The stream or its node is gone for good.
        Log(std::string("screen stream ") + pw_stream_state_as_string(state) + (error ? ": " : "") +
            (error ? error : ""));
        if (m_events.lost)
            m_events.lost();
        return;
    }
    // A pause (its link renegotiated, the session manager restarted) is not
    // an end; the owner decides how long one may last.
    if (wasStreaming != m_streaming && m_events.paused)
        m_events.paused(!m_streaming);
}

void FrameStream::OnCoreError(uint32_t id, int res, const char* message)
{
    if (id != PW_ID_CORE)
        return;
    Log(std::string("PipeWire: ") + (message ? message : "error"));
    if (res == -EPIPE && m_events.lost)
        m_events.lost();
}

const pw_stream_events FrameStream::kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* self, pw_stream_state old, pw_stream_state state, const char* error) {
        static_cast<FrameStream*>(self)->OnStateChanged(old, state, error);
    };
    events.param_changed = [](void* self, uint32_t id, const spa_pod* param) {
        static_cast<FrameStream*>(self)->OnParamChanged(id, param);
    };
    events.process = [](void* self) { static_cast<FrameStream*>(self)->OnProcess(); };
    events.remove_buffer = [](void* self, pw_buffer* buffer) { static_cast<FrameStream*>(self)->OnRemoveBuffer(buffer); };
    return events;
}();

const pw_core_events FrameStream::kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = [](void* self, uint32_t id, int, int res, const char* message) {
        static_cast<FrameStream*>(self)->OnCoreError(id, res, message);
    };
    return events;
}();

}  // namespace portal
}  // namespace orvantis
