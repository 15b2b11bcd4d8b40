// A strict reader of JSON text for the tests and fuzzers of what our writer
// writes: it says whether the text is one well-formed document (RFC 8259's
// grammar, a lone surrogate escape allowed: the writer's way with bytes that
// are not UTF-8) and, where it is not, where it stops.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace support {

// None for a well-formed document (whitespace around it allowed); else the
// offset of the first byte that does not fit.
std::optional<std::size_t> json_fault(std::string_view text);

} // namespace support
