/*
 * Converts names between a legacy character set, UTF-8 and the console's encoding. Windows goes
 * through wide strings with two code page calls, other hosts through a single iconv pass. Callers
 * start with charset_of, because decode_to_utf8 and encode_from_utf8 need the form it returns:
 * decimal code page digits on Windows, an iconv name elsewhere. Those two give nullopt on failure,
 * while the console and command line functions hand back the text they were given. The one thing
 * kept between calls is the locale's codeset name.
 */
#include "common/charset/charset.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

#ifdef _WIN32
#include "common/files/windows_host.hpp"
#else
#include <clocale>
#include <iconv.h>
#include <langinfo.h>
#endif

namespace {

std::string upper(std::string_view name) {
    std::string text(name);
    // The cast to unsigned char matters: toupper is undefined for the negative values a plain char
    // can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return text;
}

#ifdef _WIN32
// Takes only the digits charset_of returns; std::stoul throws on text that doesn't start with a
// number.
unsigned code_page(const std::string& charset) {
    return static_cast<unsigned>(std::stoul(charset));
}

std::optional<std::wstring> to_wide(unsigned page, std::string_view bytes) {
    // MultiByteToWideChar fails on a zero length, which would make an empty name look invalid.
    if (bytes.empty()) return std::wstring();
    const int size = static_cast<int>(bytes.size());
    // The first call only measures, and with MB_ERR_INVALID_CHARS it returns 0 for malformed
    // bytes, so the second can fill a string of the exact size.
    const int chars = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (chars <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(chars), L'\0');
    MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), chars);
    return wide;
}

std::optional<std::string> from_wide(unsigned page, const std::wstring& wide) {
    if (wide.empty()) return std::string();
    BOOL lost = FALSE;
    // UTF-8 takes no "default character" flag; every other page is asked whether one was needed.
    const bool utf8 = page == CP_UTF8;
    const int size = static_cast<int>(wide.size());
    // Without WC_NO_BEST_FIT_CHARS a missing character could turn into a lookalike without setting
    // lost.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int bytes =
        WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, utf8 ? nullptr : &lost);
    if (bytes <= 0 || lost) return std::nullopt;
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(page, flags, wide.data(), size, text.data(), bytes, nullptr, nullptr);
    return text;
}
#else
// One whole conversion; nullopt at the first byte that is not valid.
std::optional<std::string> convert(const char* to, const char* from, std::string_view bytes) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // A copy, since iconv takes a pointer to non-const input.
    std::vector<char> input(bytes.begin(), bytes.end());
    char* in = input.data();
    std::size_t in_left = input.size();
    char buffer[256];
    bool valid = true;
    // Each round converts as much as fits in the buffer. With 300 ASCII bytes to UTF-8, the first
    // stops at 256 with E2BIG and the second takes the other 44, as iconv moves in and in_left
    // forward itself.
    for (;;) {
        char* at = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = iconv(cd, in_left > 0 ? &in : nullptr, &in_left, &at, &room);
        // Appended before the result is looked at, because a round ending in E2BIG has still
        // produced output.
        out.append(buffer, static_cast<std::size_t>(at - buffer));
        if (done != static_cast<std::size_t>(-1)) {
            if (in_left == 0) {
                // Flushes any shift state the target keeps.
                at = buffer;
                room = sizeof buffer;
                iconv(cd, nullptr, nullptr, &at, &room);
                out.append(buffer, static_cast<std::size_t>(at - buffer));
                break;
            }
            continue;
        }
        if (errno == E2BIG) continue;
        valid = false; // EILSEQ, or EINVAL: a character cut short at the end
        break;
    }
    iconv_close(cd);
    if (!valid) return std::nullopt;
    return out;
}
#endif

} // namespace

std::optional<std::string> charset_of(std::string_view name) {
    const std::string wanted = upper(name);
    // The names users meet for the games' Japanese text, spelled as either host knows them.
    const bool japanese = wanted == "CP932" || wanted == "SHIFT_JIS" || wanted == "SHIFT-JIS" ||
                          wanted == "SJIS" || wanted == "MS932" || wanted == "WINDOWS-31J";
#ifdef _WIN32
    if (japanese) return std::string("932");
    std::string digits = wanted.starts_with("CP") ? wanted.substr(2) : wanted;
    // At most five digits, so std::stoul can't overflow. CP1252 and 1252 both end up as 1252.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (!IsValidCodePage(static_cast<UINT>(std::stoul(digits)))) return std::nullopt;
    return digits;
#else
    // glibc knows Microsoft's table as CP932; a C library without it (musl) as SHIFT_JIS.
    const std::vector<std::string> tries =
        japanese ? std::vector<std::string>{"CP932", "SHIFT_JIS"} : std::vector<std::string>{wanted};
    // The first name iconv can open wins. The trial covers decoding only; if the opposite
    // direction can't be opened, convert returns nullopt.
    for (const std::string& charset : tries) {
        const iconv_t cd = iconv_open("UTF-8", charset.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) continue;
        iconv_close(cd);
        return charset;
    }
    return std::nullopt;
#endif
}

std::optional<std::string> decode_to_utf8(const std::string& charset, std::string_view bytes) {
#ifdef _WIN32
    const auto wide = to_wide(code_page(charset), bytes);
    if (!wide) return std::nullopt;
    return from_wide(CP_UTF8, *wide);
#else
    return convert("UTF-8", charset.c_str(), bytes);
#endif
}

std::optional<std::string> encode_from_utf8(const std::string& charset, std::string_view text) {
#ifdef _WIN32
    const auto wide = to_wide(CP_UTF8, text);
    if (!wide) return std::nullopt;
    return from_wide(code_page(charset), *wide);
#else
    return convert(charset.c_str(), "UTF-8", text);
#endif
}

std::string utf8_for_console(const std::string& text) {
#ifdef _WIN32
    // This is 0 when the process has no console, and the ANSI code page stands in below.
    const UINT console = GetConsoleOutputCP();
    const auto wide = to_wide(CP_UTF8, text);
    if (!wide) return text;
    const auto shown = from_wide(console != 0 ? console : GetACP(), *wide);
    return shown ? *shown : text;
#else
    // Runs once, at the first call. The name is copied before the locale goes back to "C", since a
    // later setlocale may overwrite what nl_langinfo returned.
    static const std::string codeset = [] {
        std::setlocale(LC_CTYPE, "");
        std::string name = nl_langinfo(CODESET);
        std::setlocale(LC_CTYPE, "C");
        return name;
    }();
    if (upper(codeset) == "UTF-8" || upper(codeset) == "UTF8") return text;
    const auto shown = convert(codeset.c_str(), "UTF-8", text);
    return shown ? *shown : text;
#endif
}

std::string command_line_to_utf8(const std::string& text) {
#ifdef _WIN32
    const auto wide = to_wide(CP_ACP, text);
    if (!wide) return text;
    const auto utf8 = from_wide(CP_UTF8, *wide);
    return utf8 ? *utf8 : text;
#else
    return text;
#endif
}

std::string escaped_bytes(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Tested as unsigned, so high bytes aren't taken for negative numbers. The bytes 0x83 0x41
        // come out as \x83A, the second being printable.
        if (byte >= 0x80 || byte < 0x20 || byte == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}
