// tundraunpack on one 32 MiB song made from each corpus: the real program's
// wall time (median of 5 runs, stdout discarded), then its phases measured
// in-process on the same archive: load, decode (image and decoding), and
// walk and write. Corpus size: ARCHUNPACK_BENCH_MIB (default 32).
#include "bench/corpora.hpp"
#include "frame/output_file.hpp"
#include "songtool/song_tool.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/tool_run.hpp"
#include "tundraunpack/tundra_format.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int runs = 5;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double tool_wall_seconds(const std::string& archive, const std::filesystem::path& dir) {
    std::fflush(stdout); // or the child would print this process's pending output too
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) _exit(127);
        execl(TUNDRAUNPACK_EXE, TUNDRAUNPACK_EXE, archive.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "tundraunpack failed\n");
    return elapsed;
}

struct Phases {
    double load = 0;
    double decode = 0;
    double walk_and_write = 0;
};

// The program's own steps, one after the other, as its main flow runs them.
Phases tool_phases(const std::string& archive, const std::filesystem::path& dir) {
    Phases p;
    auto start = Clock::now();
    ExtractSource source;
    if (read_song_archive(archive.c_str(), source) != LoadEnd::ok) std::abort();
    p.load = seconds_since(start);
    start = Clock::now();
    if (decode_song_image(source) != LoadEnd::ok) std::abort();
    p.decode = seconds_since(start);
    start = Clock::now();
    extract_named_songs(song_image(source), [&](const NamedSong& song) {
        if (write_member_file((dir / song.file_name).string(), tundra_signature, song.body,
                              {.archive = source.archive.identity}))
            std::abort();
    });
    p.walk_and_write = seconds_since(start);
    return p;
}

} // namespace

int main() {
    const std::vector<bench::Corpus> corpora = bench::make_corpora_from_environment();
    support::ScratchDir dir;

    std::printf("tundraunpack on one song per corpus: median of %d runs, ms\n", runs);
    std::printf("%-12s %9s %9s %7s %9s %8s %8s %12s\n", "corpus", "n MiB", "L MiB", "L/n", "wall", "load",
                "decode", "walk+write");
    for (const bench::Corpus& c : corpora) {
        const support::Bytes packed = support::flaglz_pack_greedy(support::tundra_image({{"SONG", c.raw}}));
        const std::string archive = dir.input(c.name + ".tun", packed);
        std::vector<double> wall;
        std::vector<double> load;
        std::vector<double> decode;
        std::vector<double> write;
        for (int r = 0; r < runs; ++r) {
            wall.push_back(tool_wall_seconds(archive, dir.work));
            const Phases p = tool_phases(archive, dir.work);
            load.push_back(p.load);
            decode.push_back(p.decode);
            write.push_back(p.walk_and_write);
        }
        const double n = static_cast<double>(packed.size());
        const double l = static_cast<double>(c.raw.size() + tundra_data_offset);
        std::printf("%-12s %9.2f %9.2f %7.2f %9.1f %8.1f %8.1f %12.1f\n", c.name.c_str(), n / 1048576,
                    l / 1048576, l / n, 1e3 * median(wall), 1e3 * median(load), 1e3 * median(decode),
                    1e3 * median(write));
    }
    return 0;
}
