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
    const int fd = MakeSharedFile("orvantis-screencopy", size, nullptr);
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

}  // namespace wlroots
}  // namespace orvantis
