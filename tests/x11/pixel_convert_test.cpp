// The XImage to RGB converter on pixel formats a test display does not offer:
// other byte orders, packed 24 bpp, 15/16/30-bit channels, 4-bit pixels,
// colour tables; and which of them are handed to the encoder unconverted.
// Pixels are written with Xlib's own XPutPixel, so the image layout is the
// one Xlib (and a server of that format) would produce.

// gtest before any X11 header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/desktop/PixelConvert.h"
#include "platform/desktop/x11/X11Capture.h"

#include <cstdlib>
#include <string>
#include <vector>


#include "x11_test_support.h"

namespace orvantis {
namespace {

using testx11::ChannelTolerance;
using testx11::MaskBits;
using x11::ConvertPath;
using x11::PixelLayout;

struct Format {
    const char* name;
    int depth;
    int bitsPerPixel;
    int byteOrder;
    unsigned long red, green, blue;
    ConvertPath path;
    // Bytes B, G, R, X in memory: encoded as they are, never converted.
    bool bgrx = false;
};

unsigned long Encode(unsigned long mask, unsigned v)
{
    int shift = 0;
    while (!((mask >> shift) & 1UL))
        ++shift;
    const int bits = MaskBits(mask);
    const unsigned long scaled = bits >= 8 ? (static_cast<unsigned long>(v) << (bits - 8)) : (v >> (8 - bits));
    return (scaled << shift) & mask;
}

// An image with a padded row stride, its pixels set with XPutPixel.
struct TestImage {
    XImage image{};
    std::vector<char> bytes;

    TestImage(int w, int h, int depth, int bpp, int byteOrder, unsigned long r, unsigned long g, unsigned long b)
    {
        image.width = w;
        image.height = h;
        image.xoffset = 0;
        image.format = ZPixmap;
        image.byte_order = byteOrder;
        image.bitmap_unit = 32;
        image.bitmap_bit_order = byteOrder;
        image.bitmap_pad = 32;
        image.depth = depth;
        image.bits_per_pixel = bpp;
        // Rows longer than the pixels need, as servers pad them.
        image.bytes_per_line = ((w * bpp + 31) / 32) * 4 + 12;
        image.red_mask = r;
        image.green_mask = g;
        image.blue_mask = b;
        bytes.assign(static_cast<size_t>(image.bytes_per_line) * h, static_cast<char>(0xA5));
        image.data = bytes.data();
        EXPECT_NE(XInitImage(&image), 0);
    }
};

struct Sample {
    unsigned char r, g, b;
};

std::vector<Sample> Samples(int count)
{
    // Extremes first: black, white and each primary at full scale must come
    // back exactly, whatever the channel width.
    std::vector<Sample> s = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    unsigned seed = 12345;
    while (static_cast<int>(s.size()) < count) {
        seed = seed * 1103515245u + 12345u;
        s.push_back({static_cast<unsigned char>(seed >> 8), static_cast<unsigned char>(seed >> 16),
                     static_cast<unsigned char>(seed >> 24)});
    }
    return s;
}

void CheckWidth(const Format& f, int w)
{
    SCOPED_TRACE("width " + std::to_string(w));
    const int h = 5;
    TestImage t(w, h, f.depth, f.bitsPerPixel, f.byteOrder, f.red, f.green, f.blue);
    const auto samples = Samples(w * h);
    for (int i = 0; i < w * h; ++i) {
        const Sample& s = samples[i];
        XPutPixel(&t.image, i % w, i / w, Encode(f.red, s.r) | Encode(f.green, s.g) | Encode(f.blue, s.b));
    }

    PixelLayout layout;
    layout.visualClass = TrueColor;
    layout.redMask = f.red;
    layout.greenMask = f.green;
    layout.blueMask = f.blue;
    EXPECT_EQ(x11::PickConvertPath(t.image, layout), f.path);
    EXPECT_EQ(x11::RowsAreBgrx(t.image, layout), f.bgrx);

    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    x11::ConvertToRgb(t.image, layout, rgb.data());

    const int tol[3] = {ChannelTolerance(MaskBits(f.red)), ChannelTolerance(MaskBits(f.green)),
                        ChannelTolerance(MaskBits(f.blue))};
    for (int i = 0; i < w * h; ++i) {
        const unsigned char want[3] = {samples[i].r, samples[i].g, samples[i].b};
        for (int ch = 0; ch < 3; ++ch) {
            const int got = rgb[static_cast<size_t>(i) * 3 + ch];
            if (want[ch] == 0 || want[ch] == 255)
                EXPECT_EQ(got, want[ch]) << "pixel " << i << " channel " << ch;
            else
                EXPECT_LE(std::abs(got - want[ch]), tol[ch]) << "pixel " << i << " channel " << ch;
        }
    }
}

class DirectFormats : public ::testing::TestWithParam<Format> {};

TEST_P(DirectFormats, EveryPixelComesBackInItsChannels)
{
    const Format& f = GetParam();
    // Narrow and odd widths too: converters that take several pixels at a
    // time must get the end of each row right.
    for (int w : {1, 3, 4, 5, 8, 13, 31})
        CheckWidth(f, w);
}


INSTANTIATE_TEST_SUITE_P(
    Converter, DirectFormats,
    ::testing::Values(
        Format{"xrgb32_lsb", 24, 32, LSBFirst, 0xFF0000, 0x00FF00, 0x0000FF, ConvertPath::Fast32, true},
        Format{"xrgb32_msb", 24, 32, MSBFirst, 0xFF0000, 0x00FF00, 0x0000FF, ConvertPath::Fast32},
        Format{"xbgr32_lsb", 24, 32, LSBFirst, 0x0000FF, 0x00FF00, 0xFF0000, ConvertPath::Fast32},
        Format{"bgrx32_msb", 24, 32, MSBFirst, 0x0000FF00, 0x00FF0000, 0xFF000000, ConvertPath::Fast32},
        Format{"rgb24_lsb", 24, 24, LSBFirst, 0xFF0000, 0x00FF00, 0x0000FF, ConvertPath::Masks},
        Format{"rgb24_msb", 24, 24, MSBFirst, 0xFF0000, 0x00FF00, 0x0000FF, ConvertPath::Masks},
        Format{"rgb565_lsb", 16, 16, LSBFirst, 0xF800, 0x07E0, 0x001F, ConvertPath::Masks},
        Format{"rgb565_msb", 16, 16, MSBFirst, 0xF800, 0x07E0, 0x001F, ConvertPath::Masks},
        Format{"rgb555_lsb", 15, 16, LSBFirst, 0x7C00, 0x03E0, 0x001F, ConvertPath::Masks},
        Format{"rgb332", 8, 8, LSBFirst, 0xE0, 0x1C, 0x03, ConvertPath::Masks},
        Format{"rgb30_lsb", 30, 32, LSBFirst, 0x3FF00000, 0x000FFC00, 0x000003FF, ConvertPath::Masks},
        Format{"rgb30_msb", 30, 32, MSBFirst, 0x3FF00000, 0x000FFC00, 0x000003FF, ConvertPath::Masks},
        Format{"rgb121_in_4bpp", 4, 4, MSBFirst, 0x8, 0x6, 0x1, ConvertPath::PerPixel}),
    [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

TEST(ColourTableFormats, PixelsAreLookedUpInThePalette)
{
    const int w = 9, h = 3;
    for (int bpp : {4, 8}) {
        SCOPED_TRACE("bits per pixel " + std::to_string(bpp));
        TestImage t(w, h, bpp, bpp, MSBFirst, 0, 0, 0);
        PixelLayout layout;
        layout.visualClass = PseudoColor;
        for (int i = 0; i < (1 << bpp); ++i)
            layout.palette.push_back(static_cast<std::uint32_t>(0x010203 * i + 0x400000));
        for (int i = 0; i < w * h; ++i)
            XPutPixel(&t.image, i % w, i / w, static_cast<unsigned long>((i * 7) % (1 << bpp)));
        EXPECT_EQ(x11::PickConvertPath(t.image, layout), ConvertPath::PerPixel);

        std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
        x11::ConvertToRgb(t.image, layout, rgb.data());
        for (int i = 0; i < w * h; ++i) {
            const std::uint32_t c = layout.palette[(i * 7) % (1 << bpp)];
            EXPECT_EQ(rgb[i * 3 + 0], (c >> 16) & 0xFF) << "pixel " << i;
            EXPECT_EQ(rgb[i * 3 + 1], (c >> 8) & 0xFF) << "pixel " << i;
            EXPECT_EQ(rgb[i * 3 + 2], c & 0xFF) << "pixel " << i;
        }
    }
}

// The Wayland and PipeWire format table: every entry converts (the masks
// fit its pixel), an SPA name spells the bytes its masks put in memory, and
// a format looked up by either name is the same.
TEST(FormatTable, SpaNamesSpellTheBytesAndBothLookupsAgree)
{
    std::size_t count = 0;
    const PixelFormatInfo* table = PixelFormatTable(count);
    ASSERT_GT(count, 0u);
    for (std::size_t i = 0; i < count; ++i) {
        const PixelFormatInfo& f = table[i];
        const std::string fourcc{char(f.drmFourcc), char(f.drmFourcc >> 8), char(f.drmFourcc >> 16),
                                 char(f.drmFourcc >> 24)};
        SCOPED_TRACE(fourcc);
        PackedPixels byDrm;
        ASSERT_TRUE(LayoutOfDrmFormat(f.drmFourcc, byDrm));
        EXPECT_NE(PickPackedPath(byDrm), PackedPath::Unsupported);
        if (!f.spaName)
            continue;
        PackedPixels bySpa;
        ASSERT_TRUE(LayoutOfSpaFormat(f.spaName, bySpa));
        EXPECT_EQ(bySpa.bitsPerPixel, byDrm.bitsPerPixel);
        EXPECT_EQ(bySpa.redMask, byDrm.redMask);
        EXPECT_EQ(bySpa.blueMask, byDrm.blueMask);
        // Byte k of a little-endian pixel holds bits 8k to 8k+7.
        std::string bytes;
        for (int k = 0; k < f.bitsPerPixel / 8; ++k) {
            const unsigned long bits = 0xFFUL << (8 * k);
            bytes += (f.redMask & bits) ? 'R' : (f.greenMask & bits) ? 'G' : (f.blueMask & bits) ? 'B' : 'x';
        }
        std::string spelled = f.spaName;
        for (char& c : spelled)
            if (c == 'A')
                c = 'x';  // alpha means nothing in a screenshot
        EXPECT_EQ(bytes, spelled);
    }
    PackedPixels none;
    EXPECT_FALSE(LayoutOfDrmFormat(DrmFourcc('N', 'V', '1', '2'), none));
    EXPECT_FALSE(LayoutOfSpaFormat("I420", none));
}

// A compositor's copy of a turned or mirrored output, made upright: a 3 x 2
// picture of six pixels "abc" over "def", as the buffer of an output with
// each of Wayland's eight transforms (wl_output.transform), and with its
// rows bottom first (screencopy's y_invert). Each expected picture is the
// one the screen shows, rows top first; sway 1.7 and grim agree with all
// eight.
TEST(TurnUpright, EveryOutputTransformAndRowOrder)
{
    struct Case {
        int transform;
        bool yInvert;
        int width;
        const char* rows;
    };
    const Case cases[] = {
        {0, false, 3, "abc" "def"}, {1, false, 2, "da" "eb" "fc"},  {2, false, 3, "fed" "cba"},
        {3, false, 2, "cf" "be" "ad"}, {4, false, 3, "cba" "fed"}, {5, false, 2, "ad" "be" "cf"},
        {6, false, 3, "def" "abc"}, {7, false, 2, "fc" "eb" "da"},
        {0, true, 3, "def" "abc"},  {1, true, 2, "ad" "be" "cf"},   {6, true, 3, "abc" "def"},
    };
    for (int bytes : {4, 2}) {
        // The letters as pixel values, in rows with padding after them.
        const std::size_t stride = 3 * bytes + 5;
        std::vector<unsigned char> copy(stride * 2, 0xEE);
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < bytes; ++k)
                copy[(i / 3) * stride + (i % 3) * bytes + k] = static_cast<unsigned char>(k == 0 ? 'a' + i : k);
        PackedPixels pixels;
        pixels.data = copy.data();
        pixels.width = 3;
        pixels.height = 2;
        pixels.stride = stride;
        pixels.bitsPerPixel = bytes * 8;
        pixels.redMask = bytes == 4 ? 0xFF0000 : 0xF800;
        pixels.greenMask = bytes == 4 ? 0xFF00 : 0x7E0;
        pixels.blueMask = bytes == 4 ? 0xFF : 0x1F;
        for (const Case& c : cases) {
            SCOPED_TRACE("transform " + std::to_string(c.transform) + (c.yInvert ? " y-inverted" : "") + ", " +
                         std::to_string(bytes) + " bytes a pixel");
            std::vector<unsigned char> buffer;
            PackedPixels upright;
            ASSERT_TRUE(TurnUpright(pixels, c.transform, c.yInvert, buffer, upright));
            EXPECT_EQ(upright.width, c.width);
            EXPECT_EQ(upright.height, 6 / c.width);
            EXPECT_EQ(upright.stride, static_cast<std::size_t>(c.width * bytes));
            EXPECT_EQ(upright.bitsPerPixel, bytes * 8);
            EXPECT_EQ(upright.redMask, pixels.redMask);
            std::string seen;
            for (int i = 0; i < 6; ++i) {
                seen += static_cast<char>(upright.data[i * bytes]);
                for (int k = 1; k < bytes; ++k)
                    EXPECT_EQ(upright.data[i * bytes + k], k) << "a pixel torn apart";
            }
            EXPECT_EQ(seen, c.rows);
        }
        std::vector<unsigned char> buffer;
        PackedPixels untouched;
        EXPECT_FALSE(TurnUpright(pixels, 8, false, buffer, untouched));
        EXPECT_EQ(untouched.data, nullptr);
    }
}

}  // namespace
}  // namespace orvantis
