#include "archive/song_image.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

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
    image.marks.clear();
    FlaglzCursor at;
    FlaglzStop stop = FlaglzStop::needs_room;
    bool grown = false;
    try {
        image.marks.reserve(image.size / song_image_mark_bytes + 1);
        for (;;) {
            // A stop at the next mark, as if the room ended there: the
            // decoder stops before the token that passes it.
            const std::size_t room = image.size - at.out_pos > song_image_mark_bytes
                                         ? at.out_pos + song_image_mark_bytes
                                         : image.size;
            stop = flaglz_decode_from(archive, {image.bytes.get(), room}, at);
            if (stop != FlaglzStop::needs_room) break;
            if (room < image.size) {
                image.marks.push_back(at);
                continue;
            }
            // Packed tighter than 5:1: the image grows by half at a time and
            // the decode goes on from where it stopped, with no pass to count
            // the rest first. Where memory can't hold the next step, it grows
            // by just what is left, counted. The image ends at the data: no
            // zero fill past it.
            std::size_t wanted =
                image.size / 2 > SIZE_MAX - image.size ? SIZE_MAX : image.size + image.size / 2;
            auto* bigger = static_cast<std::uint8_t*>(std::realloc(image.bytes.get(), wanted));
            if (!bigger) {
                wanted = flaglz_decoded_size(archive, at);
                bigger = static_cast<std::uint8_t*>(std::realloc(image.bytes.get(), wanted));
                if (!bigger) return false;
            }
            static_cast<void>(image.bytes.release());
            image.bytes.reset(bigger);
            advise_huge_pages(bigger, wanted);
            // Zero, as the first image was. Hardening no test can defend: a
            // grown image ends at the data (below), and every byte of the
            // data is the decoder's own, so the fill never shows; it keeps
            // the decoder's wide copies, which may read a few bytes past
            // what they have written, reading zeros rather than whatever
            // realloc left there.
            std::memset(bigger + image.size, 0, wanted - image.size);
            image.size = wanted;
            grown = true;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Past 5 * n the image is the data, as long as it is.
    const std::size_t fitted_size = std::max(flaglz_image_factor * archive.size(), at.out_pos);
    if (grown && image.size > fitted_size) {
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

std::vector<ByteRange> packed_ranges(std::span<const std::uint8_t> archive, const SongImage& image,
                                     std::span<const ByteRange> ranges) {
    // Every start and end once, in order, counted in one sweep that jumps
    // ahead to the last mark before each position.
    std::vector<std::size_t> positions;
    positions.reserve(2 * ranges.size());
    for (const ByteRange& range : ranges) {
        assert(range.start <= range.end);
        // Past the data every position stands alike: at the decode's end.
        positions.push_back(
            static_cast<std::size_t>(std::min<std::uint64_t>(range.start, image.data_size + 1)));
        positions.push_back(
            static_cast<std::size_t>(std::min<std::uint64_t>(range.end, image.data_size + 1)));
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::vector<FlaglzPlace> places(positions.size());
    FlaglzCursor at;
    std::size_t mark = 0;
    for (std::size_t k = 0; k < positions.size();) {
        while (mark < image.marks.size() && image.marks[mark].out_pos <= positions[k]) {
            if (image.marks[mark].out_pos > at.out_pos) at = image.marks[mark];
            ++mark;
        }
        // The positions before the next mark, from here in one call.
        std::size_t last = k + 1;
        const std::size_t next_mark =
            mark < image.marks.size() ? image.marks[mark].out_pos : std::numeric_limits<std::size_t>::max();
        while (last < positions.size() && positions[last] < next_mark)
            ++last;
        flaglz_places(archive, at, std::span(positions).subspan(k, last - k),
                      std::span(places).subspan(k, last - k));
        k = last;
    }
    const auto place_of = [&](std::uint64_t position) {
        const std::size_t clamped =
            static_cast<std::size_t>(std::min<std::uint64_t>(position, image.data_size + 1));
        return places[static_cast<std::size_t>(std::lower_bound(positions.begin(), positions.end(), clamped) -
                                               positions.begin())];
    };
    std::vector<ByteRange> spans;
    spans.reserve(ranges.size());
    for (const ByteRange& range : ranges) {
        const std::uint64_t start = place_of(range.start).before;
        spans.push_back({start, range.end == range.start ? start : std::uint64_t{place_of(range.end).after}});
    }
    return spans;
}
