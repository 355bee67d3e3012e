// What the wlroots backend decides without its compositor: which output is
// the primary display, and what it uses of the globals a compositor offers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop/wlroots/LinkPlan.h"
#include "platform/desktop/wlroots/Outputs.h"

namespace orvantis {
namespace {

using wlroots::CaptureProtocol;
using wlroots::LinkPlan;
using wlroots::OutputPlace;
using wlroots::PlanLink;
using wlroots::PrimaryOutput;

// At builds an output whose place is known, at x,y in the layout; Unplaced gives a default-built
// OutputPlace, which the cases below expect never to count as being at the origin, even where its
// coordinates might read 0,0.
constexpr OutputPlace At(int x, int y) { return OutputPlace{true, x, y}; }
constexpr OutputPlace Unplaced() { return OutputPlace{}; }

// PrimaryOutput returns the index of the first output placed exactly at 0,0, else 0 for the first
// announced, and -1 when there are none; for example {At(1920,0), At(0,0), At(0,0)} gives 1, the
// earlier of two mirrors, and {At(10,0), At(0,10)} gives 0 because neither sits exactly at the
// origin.
TEST(PrimaryOutput, TheOutputAtTheLayoutsOriginElseTheFirstAnnounced)
{
    // One expectation: a label that names the case on failure, the places in announcement order,
    // and the index PrimaryOutput must return.
    struct Case {
        const char* what;
        std::vector<OutputPlace> outputs;
        int primary;
    };
    const Case cases[] = {
        {"no output", {}, -1},
        {"one output", {At(0, 0)}, 0},
        {"a later output put at the origin, the first moved right", {At(1280, 0), At(0, 0)}, 1},
        {"the first at the origin, another to its left", {At(0, 0), At(-1920, 0)}, 0},
        {"the origin's output below and right of others", {At(0, 1080), At(1920, 0), At(0, 0)}, 2},
        {"a mirror at the origin: the first of the two", {At(1920, 0), At(0, 0), At(0, 0)}, 1},
        {"none at the origin", {At(10, 0), At(0, 10)}, 0},
        // Before xdg-output says where an output lies (or where the
        // compositor has none), its place counts for nothing.
        {"places not known", {Unplaced(), Unplaced()}, 0},
        {"one placed at the origin among unknown ones", {Unplaced(), At(1920, 0), Unplaced(), At(0, 0)}, 3},
    };
    // Each case is checked on its own, and a failure carries its label.
    for (const Case& c : cases)
        EXPECT_EQ(PrimaryOutput(c.outputs), c.primary) << c.what;
}

// Interface names as compositors announce them (from wayland-info; only
// those that matter here, and a few that do not).
const std::vector<std::string> kSway17 = {
    "wl_compositor", "wl_shm", "wl_seat", "zxdg_output_manager_v1", "zwlr_screencopy_manager_v1",
    "zwlr_export_dmabuf_manager_v1", "zwp_virtual_keyboard_manager_v1", "zwlr_virtual_pointer_manager_v1",
    "wl_output"};
// Offers both screencopy and the ext pair (copy manager plus output source manager); the expected
// choice is the ext pair.
const std::vector<std::string> kSway112 = {
    "wl_compositor", "wl_shm", "wl_seat", "zxdg_output_manager_v1", "zwlr_screencopy_manager_v1",
    "ext_image_copy_capture_manager_v1", "ext_output_image_capture_source_manager_v1",
    "ext_foreign_toplevel_image_capture_source_manager_v1", "zwp_virtual_keyboard_manager_v1",
    "zwlr_virtual_pointer_manager_v1", "wl_output"};
// Lacks zwlr_screencopy_manager_v1 and zwlr_virtual_pointer_manager_v1, so capture must rely on
// the ext pair and the pointer must be off.
const std::vector<std::string> kCosmic = {
    "wl_compositor", "wl_shm", "wl_seat", "zxdg_output_manager_v1", "ext_image_copy_capture_manager_v1",
    "ext_output_image_capture_source_manager_v1", "zwp_virtual_keyboard_manager_v1", "wl_output"};
// Offers none of the capture or virtual input managers, only the core globals and unrelated ones.
const std::vector<std::string> kGnome = {"wl_compositor", "wl_shm", "wl_seat", "zxdg_output_manager_v1",
                                         "wl_output", "zwp_text_input_manager_v3"};

// PlanLink picks ImageCopyCapture when the ext copy and output source managers are both offered,
// else Screencopy, else None; pointer follows the virtual pointer manager alone and never appears
// in missing, while missing lists each absent requirement with a leading space in the order
// keyboard, seat, shm, capture.
TEST(PlanLink, TheCaptureProtocolThePointerAndWhatIsMissing)
{
    struct Case {
        const char* what;
        std::vector<std::string> interfaces;
        CaptureProtocol capture;
        bool pointer;
        std::string missing;
    };
    // The ext copy manager without its output source manager: the expected plan stays on
    // screencopy, so the ext path needs both globals.
    std::vector<std::string> copiesWithoutSources = kSway17;
    copiesWithoutSources.push_back("ext_image_copy_capture_manager_v1");
    // COSMIC with only the virtual keyboard removed, so missing names just that one global.
    std::vector<std::string> cosmicWithoutKeyboard;
    for (const std::string& name : kCosmic)
        if (name != "zwp_virtual_keyboard_manager_v1")
            cosmicWithoutKeyboard.push_back(name);
    const Case cases[] = {
        {"wlroots 0.16 (Debian 12's sway)", kSway17, CaptureProtocol::Screencopy, true, ""},
        {"wlroots 0.20 offers both: the newer one", kSway112, CaptureProtocol::ImageCopyCapture, true, ""},
        {"COSMIC: no virtual pointer, no screencopy", kCosmic, CaptureProtocol::ImageCopyCapture, false, ""},
        {"copies without output sources capture nothing", copiesWithoutSources, CaptureProtocol::Screencopy, true,
         ""},
        {"no virtual keyboard", cosmicWithoutKeyboard, CaptureProtocol::ImageCopyCapture, false,
         " zwp_virtual_keyboard_manager_v1"},
        {"GNOME: none of them", kGnome, CaptureProtocol::None, false,
         " zwp_virtual_keyboard_manager_v1 zwlr_screencopy_manager_v1 (or ext-image-copy-capture-v1)"},
        {"nothing at all", {}, CaptureProtocol::None, false,
         " zwp_virtual_keyboard_manager_v1 wl_seat wl_shm zwlr_screencopy_manager_v1 (or ext-image-copy-capture-v1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LinkPlan plan = PlanLink(c.interfaces);
        EXPECT_EQ(plan.capture, c.capture);
        EXPECT_EQ(plan.pointer, c.pointer);
        EXPECT_EQ(plan.missing, c.missing);
    }
    // The capture entry in missing uses ImageCopyCapture's name as the alternative, "(or
    // ext-image-copy-capture-v1)".
    EXPECT_STREQ(wlroots::CaptureProtocolName(CaptureProtocol::ImageCopyCapture), "ext-image-copy-capture-v1");
    EXPECT_STREQ(wlroots::CaptureProtocolName(CaptureProtocol::Screencopy), "zwlr_screencopy_manager_v1");
}

}  // namespace
}  // namespace orvantis
