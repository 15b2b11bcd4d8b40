// Packed sizes and packing speed of both optimal encoders on each corpus,
// beside the greedy test-support packers and lz4's default and
// high-compression levels, in one process. One timed run each (the encoders
// are slow enough that a run is long). Corpus size: ARCHUNPACK_BENCH_MIB.
#include "corpora.hpp"
#include "flaglz.hpp"
#include "runlz.hpp"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs `pack` once; returns its output size and MB/s of input.
std::pair<std::size_t, double> timed(std::size_t input_bytes, const std::function<std::size_t()>& pack) {
    const auto start = Clock::now();
    const std::size_t size = pack();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {size, static_cast<double>(input_bytes) / 1e6 / seconds};
}

std::size_t runlz_blocks(std::span<const std::uint8_t> data) {
    std::size_t total = 0;
    std::vector<std::uint8_t> block;
    for (std::size_t pos = 0; pos < data.size();) {
        // A block decodes into at most 64 KiB and its payload fits 16 bits.
        for (std::size_t size = std::min<std::size_t>(65536, data.size() - pos);; size /= 2) {
            if (runlz_encode(data.subspan(pos, size), block)) {
                total += block.size();
                pos += size;
                break;
            }
        }
    }
    return total;
}

std::size_t lz4_size(const bench::Corpus& c, int level) {
    std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(c.raw.size()))));
    const auto* src = reinterpret_cast<const char*>(c.raw.data());
    const int n = static_cast<int>(c.raw.size());
    const int cap = static_cast<int>(out.size());
    return static_cast<std::size_t>(level == 0 ? LZ4_compress_default(src, out.data(), n, cap)
                                               : LZ4_compress_HC(src, out.data(), n, cap, level));
}

} // namespace

int main() {
    const std::vector<bench::Corpus> corpora = bench::make_corpora_from_environment();

    std::printf("packed ratio (input / output) and packing MB/s, one run each\n");
    std::printf("%-12s %22s %22s %22s %22s %22s %22s\n", "corpus", "flag-bit greedy", "flag-bit optimal",
                "run-table greedy", "run-table optimal", "lz4 default", "lz4 HC 9");
    for (const bench::Corpus& c : corpora) {
        const double n = static_cast<double>(c.raw.size());
        std::size_t greedy_runlz = 0;
        for (const auto& block : c.runlz_blocks)
            greedy_runlz += block.size();
        const auto flag = timed(c.raw.size(), [&] { return flaglz_encode(c.raw).size(); });
        const auto run = timed(c.raw.size(), [&] { return runlz_blocks(c.raw); });
        const auto fast = timed(c.raw.size(), [&] { return lz4_size(c, 0); });
        const auto hc = timed(c.raw.size(), [&] { return lz4_size(c, 9); });
        const auto cell = [&](std::size_t size, double speed) {
            char text[64];
            if (speed > 0) {
                std::snprintf(text, sizeof text, "%.3f %.1f MB/s", n / static_cast<double>(size), speed);
            } else {
                std::snprintf(text, sizeof text, "%.3f", n / static_cast<double>(size));
            }
            return std::string(text);
        };
        std::printf("%-12s %22s %22s %22s %22s %22s %22s\n", c.name.c_str(), cell(c.flaglz.size(), 0).c_str(),
                    cell(flag.first, flag.second).c_str(), cell(greedy_runlz, 0).c_str(),
                    cell(run.first, run.second).c_str(), cell(fast.first, fast.second).c_str(),
                    cell(hc.first, hc.second).c_str());
    }
    std::printf("(a flag-bit stream is kept within 5:1, as its readers need; lz4 has no such bound)\n");
    return 0;
}
