#include "platform/desktop/wlroots/LinkPlan.h"

#include <algorithm>

namespace orvantis {
namespace wlroots {

const char* CaptureProtocolName(CaptureProtocol protocol)
{
    switch (protocol) {
    case CaptureProtocol::ImageCopyCapture: return "ext-image-copy-capture-v1";
    case CaptureProtocol::Screencopy: return "zwlr_screencopy_manager_v1";
    case CaptureProtocol::None: break;
    }
    return "none";
}

LinkPlan PlanLink(const std::vector<std::string>& interfaces)
{
    auto offered = [&](const char* name) {
        return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
    };
    LinkPlan plan;
    if (offered("ext_image_copy_capture_manager_v1") && offered("ext_output_image_capture_source_manager_v1"))
        plan.capture = CaptureProtocol::ImageCopyCapture;
    else if (offered("zwlr_screencopy_manager_v1"))
        plan.capture = CaptureProtocol::Screencopy;
    plan.pointer = offered("zwlr_virtual_pointer_manager_v1");
    for (const char* needed : {"zwp_virtual_keyboard_manager_v1", "wl_seat", "wl_shm"})
        if (!offered(needed))
            plan.missing += std::string(" ") + needed;
    if (plan.capture == CaptureProtocol::None)
        plan.missing += " zwlr_screencopy_manager_v1 (or ext-image-copy-capture-v1)";
    return plan;
}

}  // namespace wlroots
}  // namespace orvantis
