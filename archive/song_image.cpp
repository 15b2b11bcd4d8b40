#include "archive/song_image.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// A large image is written front to back once: on Linux, huge pages cut the
// page faults of that first touch (a quarter to a third of the tool's time).
// Only a hint, which changes no byte. It covers whole pages, the allocator's
// header page included, so the mapping stays one piece that realloc can
// still move without copying.
void advise_huge_pages([[maybe_unused]] std::uint8_t* area, [[maybe_unused]] std::size_t size) {
#ifdef __linux__
    constexpr std::uintptr_t page = 4096;
    const auto first = reinterpret_cast<std::uintptr_t>(area) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(area) + size + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

} // namespace

bool decode_to_song_image(std::span<const std::uint8_t> archive, SongImage& image) {
    if (archive.size() > song_archive_limit) return false;
    // calloc keeps untouched zero pages free.
    image.size = flaglz_image_factor * archive.size();
    image.bytes = allocate_bytes(image.size, true);
    if (!image.bytes) return false;
    advise_huge_pages(image.bytes.get(), image.size);
    FlaglzCursor at;
    FlaglzStop stop = flaglz_decode_from(archive, {image.bytes.get(), image.size}, at);
    if (stop != FlaglzStop::needs_room) {
        image.data_size = at.out_pos;
        image.cut_short = stop == FlaglzStop::cut_short;
        return true;
    }
    // Packed tighter than 5:1: the image grows by half at a time and the
    // decode goes on from where it stopped, with no pass to count the rest
    // first. Where memory can't hold the next step, it grows by just what is
    // left, counted. The image ends at the data: no zero fill past it.
    while (stop == FlaglzStop::needs_room) {
        std::size_t wanted = image.size / 2 > SIZE_MAX - image.size ? SIZE_MAX : image.size + image.size / 2;
        auto* grown = static_cast<std::uint8_t*>(std::realloc(image.bytes.get(), wanted));
        if (!grown) {
            wanted = flaglz_decoded_size(archive, at);
            grown = static_cast<std::uint8_t*>(std::realloc(image.bytes.get(), wanted));
            if (!grown) return false;
        }
        static_cast<void>(image.bytes.release());
        image.bytes.reset(grown);
        advise_huge_pages(grown, wanted);
        // Zero, as the first image was. Hardening no test can defend: a grown
        // image ends at the data (below), and every byte of the data is the
        // decoder's own, so the fill never shows; it keeps the decoder's wide
        // copies, which may read a few bytes past what they have written,
        // reading zeros rather than whatever realloc left there.
        std::memset(grown + image.size, 0, wanted - image.size);
        image.size = wanted;
        stop = flaglz_decode_from(archive, {image.bytes.get(), image.size}, at);
    }
    // Past 5 * n the image is the data, as long as it is.
    const std::size_t fitted_size = std::max(flaglz_image_factor * archive.size(), at.out_pos);
    if (image.size > fitted_size) {
        if (auto* fitted = static_cast<std::uint8_t*>(std::realloc(image.bytes.get(), fitted_size))) {
            static_cast<void>(image.bytes.release());
            image.bytes.reset(fitted);
        }
        image.size = fitted_size;
    }
    image.data_size = at.out_pos;
    image.cut_short = stop == FlaglzStop::cut_short;
    return true;
}
