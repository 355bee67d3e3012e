#pragma once
// The compositor's outputs and which one is the primary display.
//
// Wayland marks no output as the primary one. The program's is the one
// whose rectangle starts at the layout's origin, where X11 desktops put
// their primary monitor too: the output at logical position (0,0). Its
// place comes from xdg-output (wlroots sends 0,0 in every
// wl_output.geometry); with no output there, or no xdg-output, the first
// output the compositor announced (the one it set up first). The choice is
// made again for every copy, from the outputs as they are then: they come,
// go and move while the program runs.

#include <cstdint>
#include <memory>
#include <vector>

#include <wayland-client.h>

struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace orvantis {
namespace wlroots {

// Where an output lies in the layout, as far as the compositor said.
struct OutputPlace {
    bool known = false;  // false until xdg-output told its logical position
    int x = 0, y = 0;
};

// The index of the primary output among `outputs` (in the order the
// compositor announced them), as above; -1 for none.
int PrimaryOutput(const std::vector<OutputPlace>& outputs);

class Outputs {
public:
    struct Output {
        std::uint32_t name = 0;  // the registry's name of the global
        wl_output* output = nullptr;
        zxdg_output_v1* xdgOutput = nullptr;
        OutputPlace place;
        // How the compositor turns the picture for the screen
        // (wl_output.transform), the one of wl_output.geometry.
        int transform = WL_OUTPUT_TRANSFORM_NORMAL;
        // What has come since the last done event.
        OutputPlace pendingPlace;
        int pendingTransform = WL_OUTPUT_TRANSFORM_NORMAL;
        bool atomic = false;  // wl_output 2 and later end each change with done
        bool described = false;  // a done has come since the output was bound
    };

    Outputs() = default;
    ~Outputs();
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // A wl_output global announced, or zxdg_output_manager_v1 (which gives
    // the outputs their places, those there and those to come).
    void Add(wl_registry* registry, std::uint32_t name, std::uint32_t version);
    void AddPlaces(wl_registry* registry, std::uint32_t name, std::uint32_t version);
    // A global removed: the output of that name, if it is one.
    void Remove(std::uint32_t name);

    // The primary output now; null when there is none.
    const Output* Primary() const;

    // False while an output has not told all about itself: one announced
    // during a round trip gets its description only in answer to requests
    // sent after it, so another round trip brings that.
    bool Settled() const;

private:
    void Describe(Output& o);
    static void Commit(Output& o);

    std::vector<std::unique_ptr<Output>> list_;
    zxdg_output_manager_v1* places_ = nullptr;
};

}  // namespace wlroots
}  // namespace orvantis
