#include "platform/desktop/wlroots/Outputs.h"

#include <algorithm>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace orvantis {
namespace wlroots {

int PrimaryOutput(const std::vector<OutputPlace>& outputs)
{
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].known && outputs[i].x == 0 && outputs[i].y == 0)
            return static_cast<int>(i);
    return outputs.empty() ? -1 : 0;
}

namespace {

void OnGeometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                const char*, const char*, std::int32_t transform)
{
    auto* o = static_cast<Outputs::Output*>(data);
    o->pendingTransform = transform;
    if (!o->atomic) {
        o->transform = transform;
        o->described = true;
    }
}

void OnMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void OnScale(void*, wl_output*, std::int32_t) {}
void OnText(void*, wl_output*, const char*) {}

void OnPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y)
{
    auto* o = static_cast<Outputs::Output*>(data);
    o->pendingPlace = OutputPlace{true, x, y};
}

void OnSize(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
void OnXdgText(void*, zxdg_output_v1*, const char*) {}

}  // namespace

void Outputs::Commit(Output& o)
{
    o.place = o.pendingPlace;
    o.transform = o.pendingTransform;
    o.described = true;
}

Outputs::~Outputs()
{
    for (const auto& o : list_) {
        if (o->xdgOutput)
            zxdg_output_v1_destroy(o->xdgOutput);
        wl_output_destroy(o->output);
    }
    if (places_)
        zxdg_output_manager_v1_destroy(places_);
}

void Outputs::Add(wl_registry* registry, std::uint32_t name, std::uint32_t version)
{
    // Filled member by member: libwayland's wl_output listener grows with
    // the protocol's versions.
    static const wl_output_listener listener = [] {
        wl_output_listener l{};
        l.geometry = &OnGeometry;
        l.mode = &OnMode;
        l.done = [](void* data, wl_output*) { Commit(*static_cast<Output*>(data)); };
        l.scale = &OnScale;
        l.name = &OnText;
        l.description = &OnText;
        return l;
    }();
    auto o = std::make_unique<Output>();
    o->name = name;
    o->atomic = version >= 2;
    o->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
    wl_output_add_listener(o->output, &listener, o.get());
    Describe(*o);
    list_.push_back(std::move(o));
}

void Outputs::AddPlaces(wl_registry* registry, std::uint32_t name, std::uint32_t version)
{
    if (places_)
        return;
    places_ = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    for (const auto& o : list_)
        Describe(*o);
}

void Outputs::Describe(Output& o)
{
    static const zxdg_output_v1_listener listener = [] {
        zxdg_output_v1_listener l{};
        l.logical_position = &OnPosition;
        l.logical_size = &OnSize;
        // Sent up to version 2; from 3 on, wl_output's done ends a change.
        l.done = [](void* data, zxdg_output_v1*) { Commit(*static_cast<Output*>(data)); };
        l.name = &OnXdgText;
        l.description = &OnXdgText;
        return l;
    }();
    if (!places_ || o.xdgOutput)
        return;
    o.xdgOutput = zxdg_output_manager_v1_get_xdg_output(places_, o.output);
    zxdg_output_v1_add_listener(o.xdgOutput, &listener, &o);
}

void Outputs::Remove(std::uint32_t name)
{
    auto gone = std::find_if(list_.begin(), list_.end(), [name](const auto& o) { return o->name == name; });
    if (gone == list_.end())
        return;
    if ((*gone)->xdgOutput)
        zxdg_output_v1_destroy((*gone)->xdgOutput);
    wl_output_destroy((*gone)->output);
    list_.erase(gone);
}

const Outputs::Output* Outputs::Primary() const
{
    std::vector<OutputPlace> places;
    for (const auto& o : list_)
        places.push_back(o->place);
    const int i = PrimaryOutput(places);
    return i < 0 ? nullptr : list_[static_cast<std::size_t>(i)].get();
}

bool Outputs::Settled() const
{
    return std::all_of(list_.begin(), list_.end(),
                       [this](const auto& o) { return o->described && (!places_ || o->place.known); });
}

}  // namespace wlroots
}  // namespace orvantis
