#pragma once
// Copies of an output into shared memory, through one of the two protocols
// wlroots compositors offer (LinkPlan.h chooses): zwlr_screencopy_manager_v1,
// or ext-image-copy-capture-v1 with ext-image-capture-source-v1.
//
// ext-image-copy-capture lets a compositor hold back any frame of a session
// after its first until the screen changes: on a static screen a second
// copy in the same session may never come. Every copy therefore has a
// session of its own, whose first frame comes at once.

#include <cstdint>
#include <memory>

#include <wayland-client.h>

#include "platform/desktop/wlroots/Connection.h"
#include "platform/desktop/wlroots/ShmBuffer.h"

namespace orvantis {
namespace wlroots {

// A global of the registry: its name and the version offered.
struct Global {
    std::uint32_t name = 0;
    std::uint32_t version = 0;
};

// How a copy's rows relate to the picture the screen shows (see
// TurnUpright, PixelConvert.h).
struct CopyOrientation {
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
    bool yInvert = false;
};

class OutputCopier {
public:
    virtual ~OutputCopier() = default;
    // Copies `output`, whose wl_output transform is `outputTransform`, into
    // `shot` (made again when the frame's size or format changed) before
    // the clock passes `deadline` (NowMs()'s count). False when the
    // compositor refused or failed, the frame had a format or size the
    // backend cannot take, or the deadline passed: then `shot` holds no
    // copy of this call.
    virtual bool Copy(wl_output* output, int outputTransform, ShmBuffer& shot, CopyOrientation& how,
                      std::uint32_t deadline) = 0;
};

std::unique_ptr<OutputCopier> MakeScreencopyCopier(Connection& connection, wl_shm* shm, wl_registry* registry,
                                                   Global manager);
std::unique_ptr<OutputCopier> MakeImageCopyCopier(Connection& connection, wl_shm* shm, wl_registry* registry,
                                                  Global manager, Global outputSources);

}  // namespace wlroots
}  // namespace orvantis
