// Screen copies through zwlr_screencopy_manager_v1 (wlroots up to 0.20,
// where it is deprecated): the compositor describes the frame, we attach a
// buffer of that size, it copies the output's buffer into it, untransformed,
// and says whether the rows run bottom first.

#include <memory>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include "platform/desktop/wlroots/Capture.h"

namespace orvantis {
namespace wlroots {

namespace {

class ScreencopyCopier : public OutputCopier {
public:
    ScreencopyCopier(Connection& connection, wl_shm* shm, zwlr_screencopy_manager_v1* manager)
        : connection_(connection), shm_(shm), manager_(manager)
    {
    }
    ~ScreencopyCopier() override { zwlr_screencopy_manager_v1_destroy(manager_); }

    bool Copy(wl_output* output, int outputTransform, ShmBuffer& shot, CopyOrientation& how,
              std::uint32_t deadline) override
    {
        static const zwlr_screencopy_frame_v1_listener listener = {&OnBuffer, &OnFlags, &OnReady, &OnFailed};
        Frame frame;
        frame.shm = shm_;
        frame.shot = &shot;
        frame.frame = zwlr_screencopy_manager_v1_capture_output(manager_, 0, output);
        zwlr_screencopy_frame_v1_add_listener(frame.frame, &listener, &frame);
        const bool finished = connection_.DispatchUntil([&] { return frame.done; }, deadline);
        zwlr_screencopy_frame_v1_destroy(frame.frame);
        connection_.Flush();
        if (!finished || !frame.ready)
            return false;
        // The copy is of the output's buffer: the output's transform is the
        // one the compositor applied to it.
        how.transform = outputTransform;
        how.yInvert = frame.yInvert;
        return true;
    }

private:
    // One copy in progress.
    struct Frame {
        wl_shm* shm = nullptr;
        ShmBuffer* shot = nullptr;
        zwlr_screencopy_frame_v1* frame = nullptr;
        bool done = false, ready = false, yInvert = false;
    };

    static void OnBuffer(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format, std::uint32_t width,
                         std::uint32_t height, std::uint32_t stride)
    {
        auto* f = static_cast<Frame*>(data);
        if (!f->shot->Prepare(f->shm, format, width, height, stride)) {
            f->done = true;
            return;
        }
        zwlr_screencopy_frame_v1_copy(frame, f->shot->buffer);
    }

    static void OnFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags)
    {
        static_cast<Frame*>(data)->yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    }

    static void OnReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t)
    {
        auto* f = static_cast<Frame*>(data);
        f->ready = f->done = true;
    }

    static void OnFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->done = true; }

    Connection& connection_;
    wl_shm* shm_;
    zwlr_screencopy_manager_v1* manager_;
};

}  // namespace

std::unique_ptr<OutputCopier> MakeScreencopyCopier(Connection& connection, wl_shm* shm, wl_registry* registry,
                                                   Global manager)
{
    // Version 1: the frame is copied as soon as it is described (later
    // versions add damage and dma-bufs, which a copy per request needs not).
    auto* bound = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, manager.name, &zwlr_screencopy_manager_v1_interface, 1));
    return std::make_unique<ScreencopyCopier>(connection, shm, bound);
}

}  // namespace wlroots
}  // namespace orvantis
