#include "text_position.h"

namespace rix {

TextPosition PositionOfOffset(std::string_view text, size_t offset) {
    if (offset > text.size()) {
        offset = text.size();
    }
    TextPosition position{1, 1};
    // A UTF-8 byte order mark is not a character of the first line.
    const size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (size_t i = start; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++position.line;
            position.column = 1;
        } else if (c == '\r') {
            // A lone CR ends a line too; CR LF counts once (at the LF).
            if (i + 1 >= text.size() || text[i + 1] != '\n') {
                ++position.line;
                position.column = 1;
            }
        } else if ((c & 0xC0) != 0x80) {
            ++position.column;
        }
    }
    return position;
}

}  // namespace rix
