// The run codec on a 4096 x 4096 sprite-like image: every 256 x 256 block
// encoded, then every frame decoded back.  About 40% of the pixels are the
// transparency colour, in runs of 1 to a few hundred pixels; the opaque
// pixels vary from one to the next, as in a drawn sprite.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dc6/run_codec.h"
#include "seeded_runs.h"

namespace {

// Times encoding and decoding a synthetic image in fixed-size blocks, once per pixel format. The
// image is drawn from a fixed seed on first use and then shared, so both benchmarks work on the
// same pixels. Encoding writes every block into one scratch buffer and adds up the sizes. Decoding
// first encodes the whole image outside the timed loop, then replays those frames into a second
// image and compares it with the source, so it also checks the round trip.
constexpr int side = 4096;
constexpr uint32_t pink = 0xFF00FF;  // red 16, green 8, blue 0: the usual 32-bit layout

struct sprite_image {
    std::vector<uint32_t> pixels;
};

sprite_image make_sprite_image() {
    sprite_image image;
    image.pixels.resize(static_cast<size_t>(side) * side);
    uint64_t state = 20261222;
    for (int y = 0; y < side; ++y) {
        uint32_t* row = &image.pixels[static_cast<size_t>(y) * side];
        bool opaque = next_random(state) & 1;
        for (int x = 0; x < side;) {
            // Mean skip 134, mean opaque run 201: 40% transparent.
            const int n = run_length(state, opaque ? 600 : 400);
            // The run is cut at the row's end: at x = 4000 with n = 300 it stops at 4096, not
            // 4300.
            for (int end = x + n < side ? x + n : side; x < end; ++x) {
                uint32_t v = pink;
                if (opaque) {
                    const uint32_t noise = static_cast<uint32_t>(next_random(state));
                    v = ((x >> 3) + (noise & 7)) << 16 | ((y >> 3) + (noise >> 3 & 7)) % 255 << 8 |
                        (((x + y) >> 4) + (noise >> 6 & 7));
                    // Red can outgrow its byte: x = 4095 with noise 7 gives 511 + 7 = 518 (0x206),
                    // and the mask keeps only 0x06.
                    v &= 0xFFFFFF;
                    // An opaque pixel must not equal the transparency colour, so an accidental
                    // match becomes 0xFF01FF.
                    if (v == pink) v ^= 0x100;
                }
                row[x] = v;
            }
            opaque = !opaque;
        }
    }
    return image;
}

const sprite_image& shared_image() {
    static const sprite_image image = make_sprite_image();
    return image;
}

dc6_pixel_codec codec_for(int format) { return {format, pink}; }

// Every block's run data, in the order a single-image file holds them.
struct encoded_image {
    std::vector<std::vector<uint8_t>> frames;
};

// Goes left to right, then down; decode_image counts through the frames in this same order, so
// both loops must change together.
encoded_image encode_all(const sprite_image& image, const dc6_pixel_codec& codec) {
    encoded_image out;
    for (int y = 0; y < side; y += dc6_block_size)
        for (int x = 0; x < side; x += dc6_block_size) {
            std::vector<uint8_t> run(dc6_max_run_bytes(dc6_block_size, dc6_block_size, codec.format));
            const dc6_block_view block = {&image.pixels[size_t(y) * side + x], size_t(side), dc6_block_size,
                                          dc6_block_size};
            // The buffer starts at the worst-case size, and the encoder's returned length trims
            // it.
            run.resize(dc6_encode_block(block, codec, run.data()));
            out.frames.push_back(std::move(run));
        }
    return out;
}

void set_counters(benchmark::State& state, size_t bytes) {
    const double pixels = double(side) * side;
    // The library multiplies this by the iterations and divides by the time, giving megapixels per
    // second; run_MB stays a plain size.
    state.counters["Mpixels"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["run_MB"] = double(bytes) / 1e6;
}

void encode_image(benchmark::State& state) {
    const sprite_image& image = shared_image();
    const dc6_pixel_codec codec = codec_for(static_cast<int>(state.range(0)));
    // One reused buffer, as the writer keeps one for the whole file.
    std::vector<uint8_t> run(dc6_max_run_bytes(dc6_block_size, dc6_block_size, codec.format));
    size_t total = 0;
    for (auto _ : state) {
        // Reset so that the total covers one pass, not all iterations.
        total = 0;
        for (int y = 0; y < side; y += dc6_block_size)
            for (int x = 0; x < side; x += dc6_block_size) {
                const dc6_block_view block = {&image.pixels[size_t(y) * side + x], size_t(side), dc6_block_size,
                                          dc6_block_size};
                total += dc6_encode_block(block, codec, run.data());
                benchmark::DoNotOptimize(run.data());
            }
    }
    set_counters(state, total);
    state.SetLabel(dc6_pixel_orders[codec.format].name);
}

void decode_image(benchmark::State& state) {
    const dc6_pixel_codec codec = codec_for(static_cast<int>(state.range(0)));
    const encoded_image encoded = encode_all(shared_image(), codec);
    // Not cleared between iterations: each pass decodes the same frames to the same places.
    std::vector<uint32_t> pixels(static_cast<size_t>(side) * side, pink);
    const dc6_image_view target = {pixels.data(), size_t(side), side, side};
    size_t total = 0;
    for (const auto& f : encoded.frames) total += f.size();
    for (auto _ : state) {
        size_t k = 0;
        for (int y = 0; y < side; y += dc6_block_size)
            for (int x = 0; x < side; x += dc6_block_size, ++k) {
                const std::vector<uint8_t>& run = encoded.frames[k];
                const size_t length = run.size() - dc6_frame_terminator_size;
                // The position is the block's bottom-left pixel, so the block at y = 0 is placed
                // at row 255.
                if (!dc6_decode_frame(run.data(), length, run.size(), target, x, y + dc6_block_size - 1, codec,
                                      nullptr))
                    state.SkipWithError("decode failed");
            }
        benchmark::DoNotOptimize(pixels.data());
    }
    if (pixels != shared_image().pixels) state.SkipWithError("decoded image differs from the original");
    set_counters(state, total);
    state.SetLabel(dc6_pixel_orders[codec.format].name);
}

}  // namespace

// Each Arg reaches the function as state.range(0) and selects the pixel format.
BENCHMARK(encode_image)->Arg(dc6_bgr)->Arg(dc6_bgrz)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_image)->Arg(dc6_bgr)->Arg(dc6_bgrz)->Unit(benchmark::kMillisecond);
