/*
 * Answers questions about a walked archive by handing each to its kind's row, and works out a map
 * of the archive's bytes itself. The walk comes first: its table supplies the records that the
 * size, past-data and byte calls take one at a time, and the whole table goes to the map. The
 * bytes given later must be the ones walked, since records hold only offsets and sizes into them.
 */
#include "archive/member_table.hpp"

#include "archive/kinds.hpp"

#include <algorithm>
#include <tuple>

MemberTable walk_members(ArchiveKind kind, std::span<const std::uint8_t> bytes, std::size_t data_size) {
    MemberTable table;
    // The row's walk gets the table besides the sink, while the way it ended comes back as its
    // result.
    table.walk = kind_row(kind).walk(bytes, data_size, table,
                                     [&](const MemberRecord& record) { table.records.push_back(record); });
    return table;
}

std::string member_file_name(ArchiveKind kind, std::span<const std::uint8_t> bytes, std::size_t k) {
    return kind_row(kind).file_name(bytes, k);
}

std::span<const std::uint8_t> member_name_bytes(ArchiveKind kind, std::span<const std::uint8_t> bytes,
                                                std::size_t k) {
    return kind_row(kind).name_bytes(bytes, k);
}

std::uint64_t member_past_data(ArchiveKind kind, const MemberRecord& record, std::size_t data_size) {
    return kind_row(kind).past_data(record, data_size);
}

std::uint64_t member_file_size(ArchiveKind kind, const MemberRecord& record) {
    return kind_row(kind).file_size(record);
}

void member_file_bytes(ArchiveKind kind, std::span<const std::uint8_t> bytes, const MemberRecord& record,
                       std::span<std::uint8_t> out) {
    kind_row(kind).file_bytes(bytes, record, out);
}

std::vector<ArchiveRegion> archive_regions(ArchiveKind kind, std::span<const std::uint8_t> bytes,
                                           std::size_t data_size, const MemberTable& table) {
    const std::size_t count = table.records.size();
    // The directory as the walk read it: every entry it took and the one it ended at.
    const KindRow& row = kind_row(kind);
    // Held to the bytes there are, as the row's figure may lie beyond the end of a short archive.
    const std::uint64_t directory_end =
        std::min<std::uint64_t>(row.directory_end(bytes, count), bytes.size());
    std::vector<ArchiveRegion> regions;
    if (directory_end > 0) regions.push_back({0, directory_end, RegionRole::directory, 0});
    // Each body once, by where it lies, named by the first member that reads it.
    std::vector<ArchiveRegion> bodies;
    for (std::size_t k = 0; k < count; ++k) {
        const MemberRecord& record = table.records[k];
        // An empty body covers no bytes, so it gets no region.
        if (record.size != 0)
            bodies.push_back({record.offset, record.offset + record.size, RegionRole::body, k});
    }
    // Equal spans must end up side by side for std::unique, and the stable sort keeps them in
    // member order, so the one left names the lowest member.
    std::stable_sort(bodies.begin(), bodies.end(), [](const ArchiveRegion& a, const ArchiveRegion& b) {
        return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    });
    bodies.erase(std::unique(bodies.begin(), bodies.end(),
                             [](const ArchiveRegion& a, const ArchiveRegion& b) {
                                 return a.start == b.start && a.end == b.end;
                             }),
                 bodies.end());
    regions.insert(regions.end(), bodies.begin(), bodies.end());
    // What nothing covers within the data, and what is read past it.
    const std::uint64_t data_end = row.data_end(bytes, data_size);
    std::vector<ArchiveRegion> rest;
    std::uint64_t reach = 0;
    // Sweeps the regions in order of start, the directory at 0 being first. With a directory
    // 0-100, bodies 120-200 and 150-180 and data ending at 250, the gaps are 100-120 and 200-250;
    // taking the larger end keeps the inner body from pulling the reach back to 180.
    for (const ArchiveRegion& region : regions) {
        if (region.start > reach && reach < data_end)
            rest.push_back({reach, std::min(region.start, data_end), RegionRole::uncovered, 0});
        reach = std::max(reach, region.end);
    }
    if (reach < data_end) rest.push_back({reach, data_end, RegionRole::uncovered, 0});
    // A body 240-300 over data ending at 250 stays one region, and 250-300 is given again as past
    // the data.
    if (reach > data_end) rest.push_back({data_end, reach, RegionRole::past_data, 0});
    regions.insert(regions.end(), rest.begin(), rest.end());
    // The gaps were added at the end, so they are sorted into place; on equal starts a body stays
    // ahead of the past-data region.
    std::stable_sort(regions.begin(), regions.end(),
                     [](const ArchiveRegion& a, const ArchiveRegion& b) { return a.start < b.start; });
    return regions;
}
