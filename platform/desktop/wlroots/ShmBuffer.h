#pragma once
// Memory shared with the compositor: the keymap's file, and the wl_shm
// buffer a screen copy is written into.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include <wayland-client.h>

#include "platform/desktop/PixelConvert.h"

namespace orvantis {
namespace wlroots {

// An anonymous file of `size` bytes holding `data` (when given); -1 when
// none can be made.
int MakeSharedFile(const char* name, std::size_t size, const void* data);

// The layout of a wl_shm format (DRM fourcc codes, except the first two);
// false for a format the pixel code does not know.
bool LayoutOfShmFormat(std::uint32_t format, PackedPixels& layout);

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
    // Makes the buffer fit a frame the compositor describes, when the
    // backend can take that format and size; else releases it. False then.
    bool Prepare(wl_shm* shm, std::uint32_t f, std::uint32_t w, std::uint32_t h, std::uint32_t s);
};

}  // namespace wlroots
}  // namespace orvantis
