// turn_bench: what making a turned output's copy upright costs
// (TurnUpright, PixelConvert.h) on a 4K screen, for each of Wayland's
// output transforms, next to a plain copy of the same bytes.
//
// Usage: build/bench/turn_bench [-n N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/desktop/PixelConvert.h"

using namespace orvantis;

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 30;
    if (argc == 3 && std::strcmp(argv[1], "-n") == 0)
        rounds = std::max(1, std::atoi(argv[2]));
    const int width = 3840, height = 2160;
    std::vector<unsigned char> copy(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < copy.size(); ++i)
        copy[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    PackedPixels pixels;
    pixels.data = copy.data();
    pixels.width = width;
    pixels.height = height;
    pixels.stride = static_cast<std::size_t>(width) * 4;
    LayoutOfDrmFormat(DrmFourcc('X', 'R', '2', '4'), pixels);

    std::vector<unsigned char> buffer(copy.size());
    auto time = [&](auto&& work) {
        std::vector<double> ms;
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            work();
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return Median(ms);
    };
    std::printf("%dx%d XRGB8888, median of %d rounds\n", width, height, rounds);
    std::printf("  %-22s %7.2f ms\n", "plain copy", time([&] { std::memcpy(buffer.data(), copy.data(), copy.size()); }));
    static const char* names[] = {"normal", "90", "180", "270", "flipped", "flipped-90", "flipped-180", "flipped-270"};
    for (int t = 0; t < 8; ++t) {
        PackedPixels upright;
        const double ms = time([&] { TurnUpright(pixels, t, false, buffer, upright); });
        std::printf("  %-22s %7.2f ms\n", names[t], ms);
    }
    PackedPixels upright;
    std::printf("  %-22s %7.2f ms\n", "y-inverted",
                time([&] { TurnUpright(pixels, 0, true, buffer, upright); }));
    return 0;
}
