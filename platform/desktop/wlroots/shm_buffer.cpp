#include "platform/desktop/wlroots/ShmBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace orvantis {
namespace wlroots {

// An anonymous file of `size` bytes holding `data` (when given).
int MakeSharedFile(const char* name, std::size_t size, const void* data)
{
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return -1;
    }
    const char* p = static_cast<const char*>(data);
    std::size_t left = data ? size : 0;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return fd;
}

bool LayoutOfShmFormat(std::uint32_t format, PackedPixels& layout)
{
    switch (format) {
    case WL_SHM_FORMAT_ARGB8888: return LayoutOfDrmFormat(DrmFourcc('A', 'R', '2', '4'), layout);
    case WL_SHM_FORMAT_XRGB8888: return LayoutOfDrmFormat(DrmFourcc('X', 'R', '2', '4'), layout);
    default: return LayoutOfDrmFormat(format, layout);
    }
}

void ShmBuffer::Release()
{
    if (buffer)
        wl_buffer_destroy(buffer);
    if (memory != MAP_FAILED)
        munmap(memory, size);
    *this = ShmBuffer();
}

bool ShmBuffer::Fits(std::uint32_t f, int w, int h, int s) const
{
    return buffer && format == f && width == w && height == h && stride == s;
}

bool ShmBuffer::Make(wl_shm* shm, std::uint32_t f, int w, int h, int s)
{
    Release();
    size = static_cast<std::size_t>(s) * static_cast<std::size_t>(h);
    const int fd = MakeSharedFile("orvantis-screen-copy", size, nullptr);
    if (fd < 0)
        return false;
    memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    buffer = wl_shm_pool_create_buffer(pool, 0, w, h, s, f);
    wl_shm_pool_destroy(pool);  // the buffer keeps the memory
    close(fd);
    format = f, width = w, height = h, stride = s;
    return buffer != nullptr;
}

bool ShmBuffer::Prepare(wl_shm* shm, std::uint32_t f, std::uint32_t w, std::uint32_t h, std::uint32_t s)
{
    PackedPixels layout;
    const bool usable = LayoutOfShmFormat(f, layout) && w > 0 && h > 0 && w <= 32768 && h <= 32768 &&
                        s >= w * static_cast<std::uint32_t>(layout.bitsPerPixel / 8) &&
                        static_cast<std::uint64_t>(s) * h <= 0x7FFFFFFF;
    const int iw = static_cast<int>(w), ih = static_cast<int>(h), is = static_cast<int>(s);
    if (usable && (Fits(f, iw, ih, is) || Make(shm, f, iw, ih, is)))
        return true;
    Release();
    return false;
}

}  // namespace wlroots
}  // namespace orvantis
