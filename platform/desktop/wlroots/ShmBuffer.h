#pragma once
// Memory shared with the compositor: the keymap's file, and the wl_shm
// buffer a screen copy is written into.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include <wayland-client.h>

namespace orvantis {
namespace wlroots {

// An anonymous file of `size` bytes holding `data` (when given); -1 when
// none can be made.
int MakeSharedFile(const char* name, std::size_t size, const void* data);

// A wl_shm buffer in memory of our own, kept from one copy to the next
// while the frames keep their size and format.
struct ShmBuffer {
    wl_buffer* buffer = nullptr;
    void* memory = MAP_FAILED;
    std::size_t size = 0;
    std::uint32_t format = 0;
    int width = 0, height = 0, stride = 0;

    void Release();
    bool Fits(std::uint32_t f, int w, int h, int s) const;
    bool Make(wl_shm* shm, std::uint32_t f, int w, int h, int s);
};

}  // namespace wlroots
}  // namespace orvantis
