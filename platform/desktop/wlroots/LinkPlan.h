#pragma once
// What the backend uses of the globals a compositor offers, decided from
// their interface names alone (so that the choice is tested without a
// compositor):
//   a virtual keyboard, a seat and shared memory, always;
//   ext-image-copy-capture-v1 with its output sources (wlroots 0.19 and
//   later, COSMIC), else zwlr_screencopy_manager_v1 (older wlroots,
//   deprecated in 0.20), for the screen copies;
//   a virtual pointer where there is one: without it (COSMIC) keys and
//   screenshots still work, and clicks are refused.

#include <string>
#include <vector>

namespace orvantis {
namespace wlroots {

enum class CaptureProtocol {
    None,
    ImageCopyCapture,  // ext_image_copy_capture_manager_v1 + ext_output_image_capture_source_manager_v1
    Screencopy,        // zwlr_screencopy_manager_v1
};

// The protocol's name as the program reports it on standard error.
const char* CaptureProtocolName(CaptureProtocol protocol);

struct LinkPlan {
    CaptureProtocol capture = CaptureProtocol::None;
    bool pointer = false;  // zwlr_virtual_pointer_manager_v1 is offered
    // The interfaces the backend cannot do without and the compositor
    // lacks, in one line (" zwp_virtual_keyboard_manager_v1 wl_seat"); empty
    // when the backend can come up.
    std::string missing;
};

LinkPlan PlanLink(const std::vector<std::string>& interfaces);

}  // namespace wlroots
}  // namespace orvantis
