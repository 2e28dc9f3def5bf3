// Line and column of a byte offset in a text, both 1-based; the column
// counts characters (UTF-8 continuation bytes are not counted).
#pragma once

#include <cstddef>
#include <string_view>

namespace rix {

struct TextPosition {
    unsigned line = 0;
    unsigned column = 0;
};

TextPosition PositionOfOffset(std::string_view text, size_t offset);

}  // namespace rix
