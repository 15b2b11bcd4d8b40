// The chunk walk over any archive: chunks come out numbered from 0, at most
// 255 of them, each either a stored chunk lying in the archive or a decode
// lying in the output area.
#include "fuzz/fuzz_check.hpp"
#include "holmunpack/chunk_format.hpp"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const RunTable table = build_run_table();
    static const std::unique_ptr<std::uint8_t[]> area(new std::uint8_t[chunk_output_bytes]);
    const std::span<const std::uint8_t> archive(data, size);
    const std::span<std::uint8_t> decode_area(area.get(), chunk_output_bytes);
    unsigned k = 0;
    const bool damaged =
        WalkEnd::damaged == extract_chunks(table, archive, decode_area, [&](const ChunkFile& chunk) {
            FUZZ_CHECK(chunk.index == k && k < 255);
            const auto* p = chunk.data.data();
            const bool in_archive = !chunk.data.empty() && p >= data && p + chunk.data.size() <= data + size;
            const bool in_area =
                chunk.data.empty() ||
                (p >= area.get() && p + chunk.data.size() <= area.get() + chunk_output_bytes);
            FUZZ_CHECK(in_archive || in_area);
            if (in_archive && !in_area)
                FUZZ_CHECK(std::memcmp(p, "hcg4", 4) == 0 || std::memcmp(p, "CCG4", 4) == 0);
            if (chunk.stored) FUZZ_CHECK(in_archive && chunk.data.size() >= 4);
            ++k;
        });
    if (size < 4) FUZZ_CHECK(damaged && k == 0);
    if (k == 255) FUZZ_CHECK(damaged);
    return 0;
}
