// Peak resident memory of tundraunpack and cobaltunpack on archives of at
// least 32 MiB decoded, printed beside n (archive) + L (decoded): the image
// must cost memory only where it is written, not 6 * n. Then the library on
// random bytes, which read as millions of empty COBALT entries: the member
// table must stay a few words a member, and kinds_of must keep none.
#include "bench/corpora.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/tool_run.hpp"

#include <archunpack.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `exe archive` in `dir` with stdout discarded; returns peak RSS in KiB.
long peak_rss_kib(const std::string& exe, const std::string& archive, const std::filesystem::path& dir) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) _exit(127);
        execl(exe.c_str(), exe.c_str(), archive.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "%s failed\n", exe.c_str());
    return usage.ru_maxrss;
}

struct Archive {
    std::string path;
    std::size_t packed_size;
    std::size_t decoded_size;
};

// Packs the image into a file and lets every buffer go, so that nothing of
// this process's memory is counted against the tool it starts.
Archive make_archive(const support::ScratchDir& dir, const char* name, support::Bytes image) {
    const support::Bytes packed = support::flaglz_pack_greedy(image);
    return {dir.input(name, packed), packed.size(), image.size()};
}

void report(const char* tool, const std::string& exe, const Archive& archive,
            const support::ScratchDir& dir) {
    std::fflush(stdout);
    const long rss = peak_rss_kib(exe, archive.path, dir.work);
    const double mib = 1024.0 * 1024.0;
    const double n = static_cast<double>(archive.packed_size) / mib;
    const double l = static_cast<double>(archive.decoded_size) / mib;
    const double peak = static_cast<double>(rss) / 1024.0;
    std::printf("%-13s n %7.2f MiB  L %7.2f MiB  n+L %7.2f MiB  6n %7.2f MiB  peak RSS %7.2f MiB  %s\n", tool,
                n, l, n + l, 6 * n, peak, peak <= n + l + 8 ? "within n+L+8 MiB" : "OVER n+L+8 MiB");
    std::filesystem::remove_all(dir.work);
    std::filesystem::create_directory(dir.work);
}

// Runs `call` on `megabytes` million random bytes in a child and prints its
// peak RSS (the input's own pages included) and the call's time beside the goals.
template <typename Call>
void report_library(const char* what, std::size_t megabytes, double peak_goal_mib, double seconds_goal,
                    Call call) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const support::Bytes noise = support::random_bytes(megabytes * 1'000'000, 11);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call(noise);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
        std::printf("%-30s %4zu MB  peak RSS %8.1f MiB (goal %6.0f)  %6.2f s (goal %4.0f)  %s\n", what,
                    megabytes, peak, peak_goal_mib, took.count(), seconds_goal,
                    !ok                                                     ? "FAILED"
                    : peak <= peak_goal_mib && took.count() <= seconds_goal ? "met"
                                                                            : "NOT MET");
        std::fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace

int main() {
    support::ScratchDir dir;
    // Four songs of 9 MiB each: 36 MiB decoded.
    const auto songs = [](auto make) {
        for (int k = 0; k < 4; ++k)
            make(k, bench::song_like(9 << 20));
    };
    Archive tundra;
    Archive cobalt;
    {
        std::vector<support::Song> named;
        std::vector<std::pair<std::uint16_t, support::Bytes>> numbered;
        songs([&](int k, support::Bytes body) {
            named.push_back({"SONG0" + std::to_string(k), body});
            numbered.push_back({static_cast<std::uint16_t>(k), std::move(body)});
        });
        tundra = make_archive(dir, "tundra.bin", support::tundra_image(named));
        cobalt = make_archive(dir, "cobalt.bin", support::cobalt_image(numbered));
    }
    // Noise packs to more than it holds, so there the 5 * n image is mostly
    // never written: it must not be resident.
    Archive noisy;
    {
        support::Bytes noise(32 << 20);
        std::uint32_t x = 1;
        for (auto& b : noise)
            b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 23);
        noisy = make_archive(dir, "noise.bin", support::tundra_image({{"NOISE", std::move(noise)}}));
    }
    report("tundraunpack", TUNDRAUNPACK_EXE, tundra, dir);
    report("cobaltunpack", COBALTUNPACK_EXE, cobalt, dir);
    report("tundraunpack", TUNDRAUNPACK_EXE, noisy, dir);
    report_library("archunpack_open as COBALT", 20, 400, 2, [](const support::Bytes& bytes) {
        archunpack_archive* archive = nullptr;
        const bool ok = archunpack_open(bytes.data(), bytes.size(), ARCHUNPACK_COBALT, &archive, nullptr) ==
                        ARCHUNPACK_OK;
        archunpack_close(archive);
        return ok;
    });
    report_library("archunpack_kinds_of", 200, 1536, 30, [](const support::Bytes& bytes) {
        unsigned kinds = 0;
        return archunpack_kinds_of(bytes.data(), bytes.size(), &kinds, nullptr) == ARCHUNPACK_OK;
    });
    return 0;
}
