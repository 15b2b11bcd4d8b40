// The library's look-up of a member by name, at 10,000 to 1,000,000
// members: the first call makes the handle's index of names, each call
// after it is one look-up however many members there are.
#include <archunpack.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string song_name(std::size_t k) {
    char name[16];
    std::snprintf(name, sizeof name, "S%07zu.ZMD", k);
    return name;
}

// An unpacked TUNDRA archive of `count` one-byte songs, S0000000 and on.
std::vector<unsigned char> archive_of(std::size_t count) {
    static const unsigned char song[] = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C', 'x'};
    std::vector<std::string> names(count);
    std::vector<archunpack_file> files(count);
    for (std::size_t k = 0; k < count; ++k) {
        names[k] = song_name(k);
        files[k] = {names[k].c_str(), song, sizeof song};
    }
    void* out = nullptr;
    std::size_t size = 0;
    archunpack_error error{};
    if (archunpack_build(ARCHUNPACK_TUNDRA_UNPACKED, files.data(), count, nullptr, nullptr, &out, &size,
                         &error) != ARCHUNPACK_OK) {
        std::fprintf(stderr, "bench_library: %s\n", error.message);
        std::exit(1);
    }
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(out),
                                     static_cast<unsigned char*>(out) + size);
    archunpack_free(out);
    return bytes;
}

void FindByName(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<unsigned char> bytes = archive_of(count);
    archunpack_archive* archive = nullptr;
    if (archunpack_open(bytes.data(), bytes.size(), ARCHUNPACK_TUNDRA_UNPACKED, &archive, nullptr) !=
        ARCHUNPACK_OK)
        state.SkipWithError("the archive did not open");
    // Names spread over the archive, the last member's among them.
    std::vector<std::string> asked;
    for (std::size_t k = 0; k < 1000; ++k)
        asked.push_back(song_name((k * 7919) % count));
    asked.push_back(song_name(count - 1));
    std::size_t index = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        if (archunpack_find(archive, asked[next].c_str(), &index, nullptr) != ARCHUNPACK_OK)
            state.SkipWithError("a member was not found");
        benchmark::DoNotOptimize(index);
        next = next + 1 == asked.size() ? 0 : next + 1;
    }
    archunpack_close(archive);
}
BENCHMARK(FindByName)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
