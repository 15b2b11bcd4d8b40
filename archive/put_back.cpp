#include "archive/put_back.hpp"

#include "archive/chunk_archive.hpp"

std::optional<Refusal> gather_update_files(ArchiveKind kind, std::span<const FileBytes> files,
                                           UpdateFiles& given) {
    for (const FileBytes& file : files)
        if (std::optional<Refusal> refusal = add_update_file(given, file.shown, file.base, file.match))
            return refusal;
    RunlzScratch scratch;
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (kind == ArchiveKind::chunk) {
            if (std::optional<Refusal> refusal = chunk_of(files[k].bytes, k, given.files[k].stored, scratch))
                return refusal;
        } else {
            std::span<const std::uint8_t> body;
            if (std::optional<Refusal> refusal = song_body_of(kind, files[k].bytes, k, body)) return refusal;
            given.files[k].stored.assign(body.begin(), body.end());
        }
    }
    return std::nullopt;
}

std::optional<Refusal> update_with_files(ArchiveKind kind, std::span<const std::uint8_t> source,
                                         std::size_t data_size, UpdateFiles& given, const TundraNames& names,
                                         std::string_view archive_name, std::vector<std::uint8_t>& updated) {
    if (kind == ArchiveKind::chunk) return update_chunk_archive(source, given, archive_name, updated);
    return update_song_image(kind, source, data_size, names.namer, given, archive_name, updated);
}

std::optional<Refusal> put_back_files(ArchiveKind kind, std::span<const std::uint8_t> source,
                                      std::size_t data_size, std::span<const FileBytes> files,
                                      const TundraNames& names, std::vector<std::uint8_t>& updated) {
    UpdateFiles given;
    if (std::optional<Refusal> refusal = gather_update_files(kind, files, given)) return refusal;
    return update_with_files(kind, source, data_size, given, names, {}, updated);
}

std::optional<Refusal> build_from_files(ArchiveKind kind, std::span<const FileBytes> files,
                                        const std::optional<std::vector<std::uint16_t>>& numbers,
                                        const TundraNames& names, std::vector<std::uint8_t>& image) {
    std::vector<std::span<const std::uint8_t>> bodies(files.size());
    switch (kind) {
    case ArchiveKind::tundra:
    case ArchiveKind::tundra_unpacked: {
        TundraBuild entries;
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (std::optional<Refusal> refusal =
                    add_tundra_entry(entries, files[k].shown, files[k].base, names))
                return refusal;
            if (std::optional<Refusal> refusal = song_body_of(kind, files[k].bytes, k, bodies[k]))
                return refusal;
        }
        return build_tundra_image(entries, bodies, image);
    }
    case ArchiveKind::cobalt: {
        std::vector<std::uint16_t> given;
        if (numbers)
            given = *numbers;
        else if (std::optional<Refusal> refusal = cobalt_default_numbers(files.size(), given))
            return refusal;
        for (std::size_t k = 0; k < files.size(); ++k)
            if (std::optional<Refusal> refusal = song_body_of(kind, files[k].bytes, k, bodies[k]))
                return refusal;
        return build_cobalt_image(given, bodies, image);
    }
    case ArchiveKind::chunk: {
        if (std::optional<Refusal> refusal = chunk_count_refusal(files.size())) return refusal;
        std::vector<std::vector<std::uint8_t>> chunks(files.size());
        RunlzScratch scratch;
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (std::optional<Refusal> refusal = chunk_of(files[k].bytes, k, chunks[k], scratch))
                return refusal;
            bodies[k] = chunks[k];
        }
        return build_chunk_archive(bodies, image);
    }
    }
    return std::nullopt;
}
