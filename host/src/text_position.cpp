#include "text_position.h"

namespace rix {

TextPosition PositionOfOffset(std::string_view text, size_t offset) {
    if (offset > text.size()) {
        offset = text.size();
    }
    TextPosition position{1, 1};
    for (size_t i = 0; i < offset; ++i) {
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
