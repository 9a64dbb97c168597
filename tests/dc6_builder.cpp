/*
 * Builds small DC6 files in memory. The header and a zeroed pointer table come first, and each
 * frame's table entry is patched in once the frame's position is known.
 */
#include "dc6_builder.h"

#include "test_support.h"

std::vector<uint8_t> build_dc6(const std::vector<test_frame>& frames, int32_t directions) {
    std::vector<uint8_t> file;
    append_le32(file, 6);
    append_le32(file, 5);
    append_le32(file, 0);
    append_le32(file, 0xEEEEEEEE);
    append_le32(file, static_cast<uint32_t>(directions));
    append_le32(file, static_cast<uint32_t>(frames.size()));
    const size_t entries = frames.size() * static_cast<size_t>(directions > 0 ? directions : 1);
    const size_t table_at = file.size();
    file.resize(file.size() + 4 * entries, 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t at = static_cast<uint32_t>(file.size());
        // Low byte first, and only in the first frames.size() entries; the entries of further
        // directions stay 0.
        for (int b = 0; b < 4; ++b) file[table_at + 4 * i + b] = static_cast<uint8_t>(at >> (8 * b));
        const test_frame& f = frames[i];
        // Past the 32-byte frame header, the run data and the three closing bytes: a frame at 32
        // with no run data gives 67.
        const uint32_t next = at + 32 + static_cast<uint32_t>(f.run_data.size()) + 3;
        for (uint32_t v : {0u, uint32_t(f.width), uint32_t(f.height), 0u, 0u, 0u, next, uint32_t(f.run_data.size())})
            append_le32(file, v);
        file.insert(file.end(), f.run_data.begin(), f.run_data.end());
        file.insert(file.end(), {0xEE, 0xEE, 0xEE});
    }
    return file;
}

std::vector<test_frame> frames_of_sizes(const std::vector<std::pair<int32_t, int32_t>>& sizes) {
    std::vector<test_frame> frames;
    for (auto [w, h] : sizes) frames.push_back({w, h, {}});
    return frames;
}
