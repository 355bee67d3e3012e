#include "platform/desktop/PixelConvert.h"

#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace orvantis {

namespace {

int MaskShift(unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!(mask & 1UL)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int MaskBits(unsigned long mask)
{
    mask >>= MaskShift(mask);
    int bits = 0;
    while (mask & 1UL) {
        mask >>= 1;
        ++bits;
    }
    return bits;
}

bool HostIsLsbFirst()
{
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// One channel of a direct-mapped pixel: its place and how to widen it to 8 bits.
struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    int bits = 0;
    unsigned char widen[256] = {};  // for channels of up to 8 bits

    explicit Channel(unsigned long m) : mask(m), shift(MaskShift(m)), bits(MaskBits(m))
    {
        if (bits > 0 && bits <= 8) {
            const unsigned max = (1u << bits) - 1;
            for (unsigned v = 0; v <= max; ++v)
                widen[v] = static_cast<unsigned char>((v * 255 + max / 2) / max);
        }
    }

    unsigned char operator()(unsigned long pixel) const
    {
        const unsigned long v = (pixel & mask) >> shift;
        if (bits <= 8)
            return widen[v];
        return static_cast<unsigned char>(v >> (bits - 8));
    }
};

bool WholeByteMask(unsigned long mask)
{
    const int shift = MaskShift(mask);
    return MaskBits(mask) == 8 && shift % 8 == 0 && shift <= 24;
}

// 32 bits per pixel with 8-bit channels on byte boundaries: read each pixel
// as one 32-bit word (byte-swapped when the rows' order differs from ours)
// and shift the channels out.
template <bool Swap, int RShift, int GShift, int BShift>
void Convert32Fixed(const PackedPixels& p, unsigned char* rgb)
{
    const int w = p.width;
    for (int y = 0; y < p.height; ++y) {
        const unsigned char* src = p.data + static_cast<size_t>(y) * p.stride;
        unsigned char* dst = rgb + static_cast<size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            std::uint32_t v;
            std::memcpy(&v, src + 4 * x, 4);
            if (Swap)
                v = __builtin_bswap32(v);
            dst[0] = static_cast<unsigned char>(v >> RShift);
            dst[1] = static_cast<unsigned char>(v >> GShift);
            dst[2] = static_cast<unsigned char>(v >> BShift);
            dst += 3;
        }
    }
}

template <bool Swap>
void Convert32Any(const PackedPixels& p, int rs, int gs, int bs, unsigned char* rgb)
{
    const int w = p.width;
    for (int y = 0; y < p.height; ++y) {
        const unsigned char* src = p.data + static_cast<size_t>(y) * p.stride;
        unsigned char* dst = rgb + static_cast<size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            std::uint32_t v;
            std::memcpy(&v, src + 4 * x, 4);
            if (Swap)
                v = __builtin_bswap32(v);
            dst[0] = static_cast<unsigned char>(v >> rs);
            dst[1] = static_cast<unsigned char>(v >> gs);
            dst[2] = static_cast<unsigned char>(v >> bs);
            dst += 3;
        }
    }
}

void ConvertFast32(const PackedPixels& p, unsigned char* rgb)
{
    const bool swap = p.msbFirst == HostIsLsbFirst();
    const int rs = MaskShift(p.redMask);
    const int gs = MaskShift(p.greenMask);
    const int bs = MaskShift(p.blueMask);
    // The usual layout (0x00RRGGBB words) gets a loop of its own with the
    // shifts known at compile time. (In LSB-first order those are BGRX rows,
    // which are encoded as they are and only come here in the tests.)
    if (rs == 16 && gs == 8 && bs == 0) {
        if (swap)
            Convert32Fixed<true, 16, 8, 0>(p, rgb);
        else
            Convert32Fixed<false, 16, 8, 0>(p, rgb);
    } else if (swap) {
        Convert32Any<true>(p, rs, gs, bs, rgb);
    } else {
        Convert32Any<false>(p, rs, gs, bs, rgb);
    }
}

void ConvertMasks(const PackedPixels& p, unsigned char* rgb)
{
    const Channel red(p.redMask), green(p.greenMask), blue(p.blueMask);
    const int w = p.width;
    const int bytesPerPixel = p.bitsPerPixel / 8;
    for (int y = 0; y < p.height; ++y) {
        const unsigned char* src = p.data + static_cast<size_t>(y) * p.stride;
        unsigned char* dst = rgb + static_cast<size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            const unsigned char* px = src + x * bytesPerPixel;
            unsigned long pixel = 0;
            if (p.msbFirst) {
                for (int i = 0; i < bytesPerPixel; ++i)
                    pixel = (pixel << 8) | px[i];
            } else {
                for (int i = bytesPerPixel - 1; i >= 0; --i)
                    pixel = (pixel << 8) | px[i];
            }
            dst[0] = red(pixel);
            dst[1] = green(pixel);
            dst[2] = blue(pixel);
            dst += 3;
        }
    }
}

// Every format by its DRM code; the SPA name where PipeWire has one of the
// same bytes. The masks are those of the pixel read as a little-endian
// number of its size.
constexpr PixelFormatInfo kFormats[] = {
    {DrmFourcc('X', 'R', '2', '4'), "BGRx", 32, 0xFF0000, 0xFF00, 0xFF},        // XRGB8888
    {DrmFourcc('A', 'R', '2', '4'), "BGRA", 32, 0xFF0000, 0xFF00, 0xFF},        // ARGB8888
    {DrmFourcc('X', 'B', '2', '4'), "RGBx", 32, 0xFF, 0xFF00, 0xFF0000},        // XBGR8888
    {DrmFourcc('A', 'B', '2', '4'), "RGBA", 32, 0xFF, 0xFF00, 0xFF0000},        // ABGR8888
    {DrmFourcc('R', 'X', '2', '4'), "xBGR", 32, 0xFF000000, 0xFF0000, 0xFF00},  // RGBX8888
    {DrmFourcc('R', 'A', '2', '4'), "ABGR", 32, 0xFF000000, 0xFF0000, 0xFF00},  // RGBA8888
    {DrmFourcc('B', 'X', '2', '4'), "xRGB", 32, 0xFF00, 0xFF0000, 0xFF000000},  // BGRX8888
    {DrmFourcc('B', 'A', '2', '4'), "ARGB", 32, 0xFF00, 0xFF0000, 0xFF000000},  // BGRA8888
    {DrmFourcc('X', 'R', '3', '0'), nullptr, 32, 0x3FF00000, 0xFFC00, 0x3FF},   // XRGB2101010
    {DrmFourcc('A', 'R', '3', '0'), nullptr, 32, 0x3FF00000, 0xFFC00, 0x3FF},   // ARGB2101010
    {DrmFourcc('X', 'B', '3', '0'), nullptr, 32, 0x3FF, 0xFFC00, 0x3FF00000},   // XBGR2101010
    {DrmFourcc('A', 'B', '3', '0'), nullptr, 32, 0x3FF, 0xFFC00, 0x3FF00000},   // ABGR2101010
    {DrmFourcc('R', 'G', '2', '4'), "BGR", 24, 0xFF0000, 0xFF00, 0xFF},         // RGB888
    {DrmFourcc('B', 'G', '2', '4'), "RGB", 24, 0xFF, 0xFF00, 0xFF0000},         // BGR888
    {DrmFourcc('R', 'G', '1', '6'), nullptr, 16, 0xF800, 0x7E0, 0x1F},          // RGB565
    {DrmFourcc('B', 'G', '1', '6'), nullptr, 16, 0x1F, 0x7E0, 0xF800},          // BGR565
};

// Copies the upright picture pixel by pixel, `origin` bytes into the copy
// for its first pixel and `stepU`, `stepV` bytes on for the next one to the
// right and below. In squares of 64 x 64 pixels: a turn reads the copy's
// columns, and a square's rows of the copy stay in the cache while they are
// read.
template <int Bytes>
void CopyTurned(const unsigned char* origin, std::ptrdiff_t stepU, std::ptrdiff_t stepV, int width, int height,
                unsigned char* out)
{
    if (stepU == Bytes) {
        // Rows stay rows (the rows' order alone changes): whole rows at once.
        for (int v = 0; v < height; ++v)
            std::memcpy(out + static_cast<std::size_t>(v) * width * Bytes, origin + v * stepV,
                        static_cast<std::size_t>(width) * Bytes);
        return;
    }
    constexpr int kSquare = 64;
    for (int v0 = 0; v0 < height; v0 += kSquare) {
        const int v1 = std::min(v0 + kSquare, height);
        for (int u0 = 0; u0 < width; u0 += kSquare) {
            const int u1 = std::min(u0 + kSquare, width);
            for (int v = v0; v < v1; ++v) {
                const unsigned char* src = origin + u0 * stepU + v * stepV;
                unsigned char* dst = out + (static_cast<std::size_t>(v) * width + u0) * Bytes;
                for (int u = u0; u < u1; ++u, src += stepU, dst += Bytes)
                    std::memcpy(dst, src, Bytes);
            }
        }
    }
}

bool Describe(const PixelFormatInfo& f, PackedPixels& layout)
{
    layout.msbFirst = false;
    layout.bitsPerPixel = f.bitsPerPixel;
    layout.redMask = f.redMask;
    layout.greenMask = f.greenMask;
    layout.blueMask = f.blueMask;
    return true;
}

}  // namespace

const PixelFormatInfo* PixelFormatTable(std::size_t& count)
{
    count = sizeof kFormats / sizeof kFormats[0];
    return kFormats;
}

bool LayoutOfDrmFormat(std::uint32_t fourcc, PackedPixels& layout)
{
    for (const PixelFormatInfo& f : kFormats)
        if (f.drmFourcc == fourcc)
            return Describe(f, layout);
    return false;
}

bool LayoutOfSpaFormat(const char* spaName, PackedPixels& layout)
{
    if (!spaName)
        return false;
    for (const PixelFormatInfo& f : kFormats)
        if (f.spaName && std::strcmp(f.spaName, spaName) == 0)
            return Describe(f, layout);
    return false;
}

PackedPath PickPackedPath(const PackedPixels& p)
{
    if (!p.redMask || !p.greenMask || !p.blueMask)
        return PackedPath::Unsupported;
    const bool disjoint = (p.redMask & p.greenMask) == 0 && (p.redMask & p.blueMask) == 0 &&
                          (p.greenMask & p.blueMask) == 0;
    if (!disjoint)
        return PackedPath::Unsupported;
    if (p.bitsPerPixel == 32 && WholeByteMask(p.redMask) && WholeByteMask(p.greenMask) &&
        WholeByteMask(p.blueMask))
        return PackedPath::Fast32;
    const unsigned long masks = p.redMask | p.greenMask | p.blueMask;
    switch (p.bitsPerPixel) {
    case 8:
    case 16:
    case 24:
    case 32:
        // The pixel value must fit in the bytes we read.
        if (p.bitsPerPixel == 32 || masks < (1UL << p.bitsPerPixel))
            return PackedPath::Masks;
        break;
    default:
        break;
    }
    return PackedPath::Unsupported;
}

PixelFormat DirectFormat(const PackedPixels& p)
{
    // Only 0x00RRGGBB words qualify, and only least significant byte first:
    // the other order puts the same words in memory as X, R, G, B.
    if (PickPackedPath(p) == PackedPath::Fast32 && !p.msbFirst && p.redMask == 0xFF0000 &&
        p.greenMask == 0x00FF00 && p.blueMask == 0x0000FF)
        return PixelFormat::Bgrx32;
    return PixelFormat::Rgb24;
}

void ConvertPackedToRgb(const PackedPixels& p, unsigned char* rgb)
{
    switch (PickPackedPath(p)) {
    case PackedPath::Fast32:
        ConvertFast32(p, rgb);
        break;
    case PackedPath::Masks:
        ConvertMasks(p, rgb);
        break;
    case PackedPath::Unsupported:
        break;
    }
}

bool TurnUpright(const PackedPixels& p, int transform, bool yInvert, std::vector<unsigned char>& buffer,
                 PackedPixels& upright)
{
    const int bytes = p.bitsPerPixel / 8;
    if (transform < 0 || transform > 7 || !p.data || p.width <= 0 || p.height <= 0 || p.bitsPerPixel % 8 != 0 ||
        bytes < 1 || bytes > 4)
        return false;
    const bool turned = (transform & 1) != 0;
    const int width = turned ? p.height : p.width;
    const int height = turned ? p.width : p.height;
    // Where in the copy the upright picture's pixel (u, v) is: the output's
    // transform applied to it (mirrored first, then turned a quarter
    // counter-clockwise at a time), then the rows' order.
    auto offset = [&](int u, int v) {
        int x = u, y = v, w = width, h = height;
        if (transform & 4)
            x = w - 1 - x;
        for (int turn = 0; turn < (transform & 3); ++turn) {
            const int turnedX = y, turnedY = w - 1 - x;
            x = turnedX, y = turnedY;
            std::swap(w, h);
        }
        if (yInvert)
            y = p.height - 1 - y;
        return static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(p.stride) +
               static_cast<std::ptrdiff_t>(x) * bytes;
    };
    const std::ptrdiff_t origin = offset(0, 0);
    const std::ptrdiff_t stepU = offset(1, 0) - origin, stepV = offset(0, 1) - origin;
    try {
        buffer.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const unsigned char* first = p.data + origin;
    switch (bytes) {
    case 1: CopyTurned<1>(first, stepU, stepV, width, height, buffer.data()); break;
    case 2: CopyTurned<2>(first, stepU, stepV, width, height, buffer.data()); break;
    case 3: CopyTurned<3>(first, stepU, stepV, width, height, buffer.data()); break;
    default: CopyTurned<4>(first, stepU, stepV, width, height, buffer.data()); break;
    }
    upright = p;
    upright.data = buffer.data();
    upright.width = width;
    upright.height = height;
    upright.stride = static_cast<std::size_t>(width) * bytes;
    return true;
}

bool HandOutPixels(const PackedPixels& p, std::vector<unsigned char>& buffer, ScreenPixels& out)
{
    if (!p.data || p.width <= 0 || p.height <= 0 || PickPackedPath(p) == PackedPath::Unsupported)
        return false;
    ScreenPixels pixels;
    pixels.width = p.width;
    pixels.height = p.height;
    if (DirectFormat(p) == PixelFormat::Bgrx32) {
        pixels.data = p.data;
        pixels.stride = p.stride;
        pixels.format = PixelFormat::Bgrx32;
    } else {
        const size_t stride = static_cast<size_t>(p.width) * 3;
        try {
            buffer.resize(stride * static_cast<size_t>(p.height));
        } catch (const std::bad_alloc&) {
            return false;
        }
        ConvertPackedToRgb(p, buffer.data());
        pixels.data = buffer.data();
        pixels.stride = stride;
        pixels.format = PixelFormat::Rgb24;
    }
    out = pixels;
    return true;
}

}  // namespace orvantis
