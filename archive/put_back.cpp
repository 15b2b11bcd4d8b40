/*
 * Puts files into an archive in two steps, or builds a new one in a single call of the kind's row.
 * Gathering matches every file first and then has the row make the stored forms; updating takes
 * what was gathered together with the source. A caller may run the steps apart, to read the
 * archive between them, or both at once through put_back_files. Each returns nothing on success.
 */
#include "archive/put_back.hpp"

std::optional<Refusal> gather_update_files(ArchiveKind kind, std::span<const FileBytes> files,
                                           UpdateFiles& given, unsigned threads) {
    // All names are matched before any stored form is made, so a bad name costs no packing. On a
    // refusal, `given` keeps the files added before it.
    for (const FileBytes& file : files)
        if (std::optional<Refusal> refusal = add_update_file(given, file.shown, file.base, file.match))
            return refusal;
    return kind_row(kind).stored_forms(files, threads, given);
}

std::optional<Refusal> update_with_files(ArchiveKind kind, std::span<const std::uint8_t> source,
                                         std::size_t data_size, UpdateFiles& given, const TundraNames& names,
                                         std::string_view archive_name, std::vector<std::uint8_t>& updated) {
    return kind_row(kind).update(source, data_size, given, names, archive_name, updated);
}

std::optional<Refusal> put_back_files(ArchiveKind kind, std::span<const std::uint8_t> source,
                                      std::size_t data_size, std::span<const FileBytes> files,
                                      const TundraNames& names, std::vector<std::uint8_t>& updated,
                                      unsigned threads) {
    UpdateFiles given;
    if (std::optional<Refusal> refusal = gather_update_files(kind, files, given, threads)) return refusal;
    // No archive name is passed, since the source here is only bytes in memory.
    return update_with_files(kind, source, data_size, given, names, {}, updated);
}

std::optional<Refusal> build_from_files(ArchiveKind kind, std::span<const FileBytes> files,
                                        const std::optional<std::vector<std::uint16_t>>& numbers,
                                        const TundraNames& names, std::vector<std::uint8_t>& image,
                                        unsigned threads) {
    return kind_row(kind).build(files, numbers, names, threads, image);
}
