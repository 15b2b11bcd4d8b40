#include "named_songs.hpp"

#include "byte_order.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

// A byte no file name in the current directory may hold. Path separators,
// drive colons and control bytes (which would reach the terminal and the log
// raw) on every host; on Windows also what its file systems refuse.
bool unsafe_name_byte(std::uint8_t byte) {
    if (byte == '/' || byte == '\\' || byte == ':' || byte < 0x20 || byte == 0x7F) return true;
#ifdef _WIN32
    if (std::string_view("<>\"|?*").find(static_cast<char>(byte)) != std::string_view::npos) return true;
#endif
    return false;
}

#ifdef _WIN32
// Windows opens a device, not a file, for these names, whatever follows the
// first dot and whatever their case.
bool is_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    std::string upper(base);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}
#endif

} // namespace

std::string tundra_file_name(std::span<const std::uint8_t> name_field) {
    std::string name;
    for (const std::uint8_t byte : name_field) {
        if (byte == 0) break;
        name.push_back(unsafe_name_byte(byte) ? '_' : static_cast<char>(byte));
    }
    name += ".ZMD";
#ifdef _WIN32
    if (is_device_name(name)) name.insert(0, "_");
#endif
    return name;
}

WalkEnd extract_named_songs(std::span<const std::uint8_t> image,
                            const std::function<void(const NamedSong&)>& emit) {
    // entry_pos <= image.size() holds throughout: each step passes an entry that fitted.
    for (std::size_t entry_pos = 0;; entry_pos += tundra_entry_bytes) {
        if (image.size() - entry_pos < tundra_entry_bytes) return WalkEnd::damaged;
        const std::uint32_t size = read_be32(image, entry_pos + tundra_size_field);
        if (size == 0) return WalkEnd::complete;
        // The +0x240 sum wraps at 32 bits, as the format's readers always did.
        const std::uint32_t offset = read_be32(image, entry_pos + tundra_offset_field) + tundra_data_offset;
        if (offset > image.size() || image.size() - offset < size) return WalkEnd::damaged;
        emit(NamedSong{tundra_file_name(image.subspan(entry_pos, tundra_name_bytes)), offset,
                       image.subspan(offset, size)});
    }
}
