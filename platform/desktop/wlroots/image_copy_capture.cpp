// Screen copies through ext-image-copy-capture-v1 (wlroots 0.19 and later,
// COSMIC): a capture source for the output, a session on it that describes
// the buffers it takes, and one frame copied into ours. Each copy has a
// session of its own (see Capture.h), so it never waits for the screen to
// change.

#include <algorithm>
#include <memory>
#include <vector>

#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"

#include "platform/desktop/wlroots/Capture.h"

namespace orvantis {
namespace wlroots {

namespace {

// What a session told about the buffers it takes.
struct Constraints {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> formats;  // wl_shm formats
    bool done = false, stopped = false;
};

// One frame in progress.
struct Frame {
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
    bool ready = false, failed = false;
};

// The format to ask for: one the encoder takes as it is where the session
// offers it, else the first the pixel code knows; false for none.
bool ChooseFormat(const std::vector<std::uint32_t>& offered, std::uint32_t& format, int& bytesPerPixel)
{
    std::vector<std::uint32_t> order = offered;
    std::stable_partition(order.begin(), order.end(), [](std::uint32_t f) {
        return f == WL_SHM_FORMAT_XRGB8888 || f == WL_SHM_FORMAT_ARGB8888;
    });
    for (std::uint32_t f : order) {
        PackedPixels layout;
        if (LayoutOfShmFormat(f, layout)) {
            format = f;
            bytesPerPixel = layout.bitsPerPixel / 8;
            return true;
        }
    }
    return false;
}

class ImageCopyCopier : public OutputCopier {
public:
    ImageCopyCopier(Connection& connection, wl_shm* shm, ext_image_copy_capture_manager_v1* manager,
                    ext_output_image_capture_source_manager_v1* sources)
        : connection_(connection), shm_(shm), manager_(manager), sources_(sources)
    {
    }
    ~ImageCopyCopier() override
    {
        ext_image_copy_capture_manager_v1_destroy(manager_);
        ext_output_image_capture_source_manager_v1_destroy(sources_);
    }

    bool Copy(wl_output* output, int, ShmBuffer& shot, CopyOrientation& how, std::uint32_t deadline) override
    {
        static const ext_image_copy_capture_session_v1_listener sessionListener = {
            [](void* data, ext_image_copy_capture_session_v1*, std::uint32_t w, std::uint32_t h) {
                auto* c = static_cast<Constraints*>(data);
                c->width = w, c->height = h;
            },
            [](void* data, ext_image_copy_capture_session_v1*, std::uint32_t format) {
                static_cast<Constraints*>(data)->formats.push_back(format);
            },
            [](void*, ext_image_copy_capture_session_v1*, wl_array*) {},
            [](void*, ext_image_copy_capture_session_v1*, std::uint32_t, wl_array*) {},
            [](void* data, ext_image_copy_capture_session_v1*) { static_cast<Constraints*>(data)->done = true; },
            [](void* data, ext_image_copy_capture_session_v1*) { static_cast<Constraints*>(data)->stopped = true; },
        };
        static const ext_image_copy_capture_frame_v1_listener frameListener = {
            [](void* data, ext_image_copy_capture_frame_v1*, std::uint32_t transform) {
                static_cast<Frame*>(data)->transform = static_cast<int>(transform);
            },
            [](void*, ext_image_copy_capture_frame_v1*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {},
            [](void*, ext_image_copy_capture_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {},
            [](void* data, ext_image_copy_capture_frame_v1*) { static_cast<Frame*>(data)->ready = true; },
            [](void* data, ext_image_copy_capture_frame_v1*, std::uint32_t) {
                static_cast<Frame*>(data)->failed = true;
            },
        };

        Constraints constraints;
        ext_image_capture_source_v1* source = ext_output_image_capture_source_manager_v1_create_source(sources_, output);
        // No cursor in the picture, as with screencopy.
        ext_image_copy_capture_session_v1* session =
            ext_image_copy_capture_manager_v1_create_session(manager_, source, 0);
        ext_image_copy_capture_session_v1_add_listener(session, &sessionListener, &constraints);
        bool copied = false;
        std::uint32_t format = 0;
        int bytes = 0;
        if (connection_.DispatchUntil([&] { return constraints.done || constraints.stopped; }, deadline) &&
            !constraints.stopped && ChooseFormat(constraints.formats, format, bytes) &&
            shot.Prepare(shm_, format, constraints.width, constraints.height,
                         constraints.width * static_cast<std::uint32_t>(bytes))) {
            Frame frame;
            ext_image_copy_capture_frame_v1* f = ext_image_copy_capture_session_v1_create_frame(session);
            ext_image_copy_capture_frame_v1_add_listener(f, &frameListener, &frame);
            ext_image_copy_capture_frame_v1_attach_buffer(f, shot.buffer);
            ext_image_copy_capture_frame_v1_damage_buffer(f, 0, 0, shot.width, shot.height);
            ext_image_copy_capture_frame_v1_capture(f);
            copied = connection_.DispatchUntil([&] { return frame.ready || frame.failed || constraints.stopped; },
                                               deadline) &&
                     frame.ready;
            ext_image_copy_capture_frame_v1_destroy(f);
            how.transform = frame.transform;
            how.yInvert = false;
        }
        ext_image_copy_capture_session_v1_destroy(session);
        ext_image_capture_source_v1_destroy(source);
        connection_.Flush();
        return copied;
    }

private:
    Connection& connection_;
    wl_shm* shm_;
    ext_image_copy_capture_manager_v1* manager_;
    ext_output_image_capture_source_manager_v1* sources_;
};

}  // namespace

std::unique_ptr<OutputCopier> MakeImageCopyCopier(Connection& connection, wl_shm* shm, wl_registry* registry,
                                                  Global manager, Global outputSources)
{
    auto* copies = static_cast<ext_image_copy_capture_manager_v1*>(
        wl_registry_bind(registry, manager.name, &ext_image_copy_capture_manager_v1_interface, 1));
    auto* sources = static_cast<ext_output_image_capture_source_manager_v1*>(wl_registry_bind(
        registry, outputSources.name, &ext_output_image_capture_source_manager_v1_interface, 1));
    return std::make_unique<ImageCopyCopier>(connection, shm, copies, sources);
}

}  // namespace wlroots
}  // namespace orvantis
