// Peak resident memory of tundraunpack and cobaltunpack on archives of at
// least 32 MiB decoded, printed beside n (archive) + L (decoded): the image
// must cost memory only where it is written, not 6 * n.
#include "archives.hpp"
#include "corpora.hpp"
#include "tool_run.hpp"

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

void report(const char* tool, const std::string& exe, const support::Bytes& image,
            const support::ScratchDir& dir) {
    const support::Bytes packed = support::flaglz_pack(image);
    const std::string archive = dir.input(std::string(tool) + ".bin", packed);
    const long rss = peak_rss_kib(exe, archive, dir.work);
    const double mib = 1024.0 * 1024.0;
    const double n = static_cast<double>(packed.size()) / mib;
    const double l = static_cast<double>(image.size()) / mib;
    std::printf("%-13s n %8.2f MiB  L %8.2f MiB  n+L %8.2f MiB  6n %8.2f MiB  peak RSS %8.2f MiB  %s\n", tool,
                n, l, n + l, 6 * n, static_cast<double>(rss) / 1024.0,
                static_cast<double>(rss) / 1024.0 <= n + l + 8 ? "within n+L+8 MiB" : "OVER n+L+8 MiB");
    std::filesystem::remove_all(dir.work);
    std::filesystem::create_directory(dir.work);
}

} // namespace

int main() {
    support::ScratchDir dir;
    std::vector<support::Song> songs;
    std::vector<std::pair<std::uint16_t, support::Bytes>> numbered;
    for (int k = 0; k < 4; ++k) {
        support::Bytes body = bench::song_like(9 << 20);
        songs.push_back({"SONG0" + std::to_string(k), body});
        numbered.push_back({static_cast<std::uint16_t>(k), body});
    }
    report("tundraunpack", TUNDRAUNPACK_EXE, support::tundra_image(songs), dir);
    report("cobaltunpack", COBALTUNPACK_EXE, support::cobalt_image(numbered), dir);
    return 0;
}
