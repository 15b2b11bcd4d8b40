// Loading, image and member output for the song tools. Every failure here is
// reported on stdout, as the tools' users have always read them there.
#include "songtool.hpp"

#include "flaglz.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The file's length; on Windows ftell's long is 32 bits, too short for big files.
long long tell(std::FILE* f) {
#ifdef _WIN32
    return _ftelli64(f);
#else
    return std::ftell(f);
#endif
}

// A zero-length buffer still gets a real pointer, so spans over it are valid.
ByteBuffer allocate(std::size_t size, bool zeroed) {
    const std::size_t bytes = size == 0 ? 1 : size;
    return ByteBuffer(static_cast<std::uint8_t*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes)));
}

enum class Load { ok, cant_open, out_of_memory };

Load load_whole_file(const char* path, ByteBuffer& data, std::size_t& size) {
    // A directory opens for reading on some hosts but has no bytes to give.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return Load::cant_open;
    FileHandle file(std::fopen(path, "rb"));
    if (!file) return Load::cant_open;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return Load::cant_open;
    const long long end = tell(file.get());
    if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return Load::cant_open;
    if (static_cast<unsigned long long>(end) > std::numeric_limits<std::size_t>::max() / song_image_factor)
        return Load::out_of_memory;
    size = static_cast<std::size_t>(end);
    data = allocate(size, false);
    if (!data) return Load::out_of_memory;
    if (std::fread(data.get(), 1, size, file.get()) != size) return Load::cant_open;
    return Load::ok;
}

} // namespace

void print_song_banner(std::string_view text) {
    std::printf("%.*s %.*s\n", static_cast<int>(text.size()), text.data(),
                static_cast<int>(song_maker_mark.size()), song_maker_mark.data());
}

int open_song_source(const char* path, bool raw, SongSource& source) {
    switch (load_whole_file(path, source.archive, source.archive_size)) {
    case Load::ok:
        break;
    case Load::cant_open:
        std::printf("error: can't open %s\n", path);
        return song_status_cant_open;
    case Load::out_of_memory:
        std::printf("error: out of memory\n");
        return song_status_failed;
    }
    source.raw = raw;
    if (raw) return song_status_ok;

    // An archive packed tighter than 5:1 gets an image as long as its decoded
    // data, so no tail is lost; calloc keeps untouched zero pages free.
    const std::span<const std::uint8_t> archive(source.archive.get(), source.archive_size);
    const std::size_t decoded_length = flaglz_decoded_size(archive);
    source.decoded_size = std::max(song_image_factor * source.archive_size, decoded_length);
    source.decoded = allocate(source.decoded_size, true);
    if (!source.decoded) {
        std::printf("error: out of memory\n");
        return song_status_failed;
    }
    std::size_t written = 0;
    flaglz_decode(archive, std::span<std::uint8_t>(source.decoded.get(), source.decoded_size), written);
    return song_status_ok;
}

bool write_song_file(const std::string& file_name, std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t> body) {
    FileHandle file(std::fopen(file_name.c_str(), "wb+"));
    bool ok = file != nullptr;
    if (ok) {
        ok = std::fwrite(signature.data(), 1, signature.size(), file.get()) == signature.size() &&
             (body.empty() || std::fwrite(body.data(), 1, body.size(), file.get()) == body.size());
        // The destructor can't report a failed close, so close here and check it.
        ok = std::fclose(file.release()) == 0 && ok;
    }
    if (!ok) std::printf("error: can't write %s\n", file_name.c_str());
    return ok;
}

int finish_song_walk(bool damaged, bool write_failed) {
    if (damaged) std::printf("error: damaged archive\n");
    return damaged || write_failed ? song_status_failed : song_status_ok;
}
