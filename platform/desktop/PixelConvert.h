#pragma once
// Turning captured pixels of any direct-mapped layout into rows the JPEG
// encoder takes: a grabber hands its rows on as they are when they are BGRX
// or BGRA in memory, and converts anything else (other channel orders, 16-
// and 24-bit pixels, the other byte order) into packed RGB here.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/desktop/ScreenGrabber.h"

namespace orvantis {

// Rows of pixels whose value, read as one number of `bitsPerPixel` bits in
// the given byte order, holds each channel under its mask.
struct PackedPixels {
    const unsigned char* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;  // bytes from one row to the next
    int bitsPerPixel = 32;   // 8, 16, 24 or 32
    bool msbFirst = false;   // the pixel's most significant byte comes first in memory
    unsigned long redMask = 0;
    unsigned long greenMask = 0;
    unsigned long blueMask = 0;
};

// The pixel formats the Wayland and PipeWire paths meet, one table for both:
// Wayland names them with DRM fourcc codes (each pixel a little-endian
// number, "XR24" being x:R:G:B from the top bit down), PipeWire with SPA
// names that spell the bytes in memory ("BGRx"), which is the same format.
struct PixelFormatInfo {
    std::uint32_t drmFourcc;
    const char* spaName;  // null where PipeWire names it otherwise
    int bitsPerPixel;
    unsigned long redMask, greenMask, blueMask;
};

// The whole table, for its tests.
const PixelFormatInfo* PixelFormatTable(std::size_t& count);

// The DRM fourcc code of four characters, "XR24" as DrmFourcc('X', 'R', '2', '4').
constexpr std::uint32_t DrmFourcc(char a, char b, char c, char d)
{
    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 |
           static_cast<std::uint32_t>(c) << 16 | static_cast<std::uint32_t>(d) << 24;
}

// Fills in the pixel size, byte order and masks of `layout` for the format
// of that DRM code, or of that SPA name; false for one the table lacks.
bool LayoutOfDrmFormat(std::uint32_t fourcc, PackedPixels& layout);
bool LayoutOfSpaFormat(const char* spaName, PackedPixels& layout);

enum class PackedPath {
    Unsupported,  // masks that overlap, are empty or do not fit the pixel
    Fast32,       // 32 bits per pixel, each channel one whole byte
    Masks,        // any other layout of 8, 16, 24 or 32 bits per pixel
};

PackedPath PickPackedPath(const PackedPixels& pixels);

// The format the encoder can take these rows in as they are (Bgrx32 for
// 0x00RRGGBB words stored least significant byte first), or Rgb24 when
// they need converting.
PixelFormat DirectFormat(const PackedPixels& pixels);

// Writes width * height * 3 bytes of packed RGB. Nothing for Unsupported.
void ConvertPackedToRgb(const PackedPixels& pixels, unsigned char* rgb);

// The picture a compositor's copy of an output holds, as the screen shows
// it. The copy holds the output's buffer, to which the compositor has
// applied the output's `transform` (Wayland's wl_output.transform: 0
// normal; 1, 2, 3 turned 90, 180, 270 degrees counter-clockwise; 4
// mirrored left to right; 5, 6, 7 mirrored and then turned as 1, 2, 3),
// its rows bottom first when `yInvert`. Writes the picture into `buffer`
// (grown as needed and kept by the caller between captures) in the
// pixels' own format, its rows packed, and points `upright` there; for a
// turn by 90 or 270 degrees its width and height are the copy's height and
// width. False, `upright` untouched, for a transform out of range, pixels
// not of 8, 16, 24 or 32 bits, an empty picture or a buffer that cannot
// grow.
bool TurnUpright(const PackedPixels& pixels, int transform, bool yInvert, std::vector<unsigned char>& buffer,
                 PackedPixels& upright);

// Points `out` at `pixels` as they are when the encoder takes them, else
// converts them into `buffer` (grown as needed and kept by the caller
// between captures) and points `out` there. False, `out` untouched, for an
// unsupported layout, an empty picture or a buffer that cannot grow.
bool HandOutPixels(const PackedPixels& pixels, std::vector<unsigned char>& buffer, ScreenPixels& out);

}  // namespace orvantis
