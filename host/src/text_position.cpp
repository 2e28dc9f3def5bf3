#include "text_position.h"

#include <algorithm>

namespace rix {

TextPositions::TextPositions(std::string_view text) : text_(text) {
    // A UTF-8 byte order mark is not a character of the first line.
    const size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    lineStarts_.push_back(start);
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        // CR LF ends a line once, at the LF; a lone CR ends one too.
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            lineStarts_.push_back(i + 1);
        }
    }
    lastOffset_ = start;
}

unsigned TextPositions::CharactersBetween(size_t from, size_t to) const {
    unsigned count = 0;
    for (size_t i = from; i < to; ++i) {
        const auto c = static_cast<unsigned char>(text_[i]);
        // The CR of a CR LF is no character; continuation bytes are none either.
        if (c != '\r' && (c & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

TextPosition TextPositions::At(size_t offset) {
    offset = std::min(offset, text_.size());
    offset = std::max(offset, lineStarts_.front());
    // The last line that starts at or before the offset.
    const size_t line = static_cast<size_t>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) -
                                            lineStarts_.begin()) -
                        1;
    unsigned column = 0;
    if (line == lastLine_ && offset >= lastOffset_) {
        column = lastColumn_ + CharactersBetween(lastOffset_, offset);
    } else if (line == lastLine_) {
        column = lastColumn_ - CharactersBetween(offset, lastOffset_);
    } else {
        column = 1 + CharactersBetween(lineStarts_[line], offset);
    }
    lastOffset_ = offset;
    lastLine_ = line;
    lastColumn_ = column;
    return {static_cast<unsigned>(line + 1), column};
}

TextPosition PositionOfOffset(std::string_view text, size_t offset) {
    return TextPositions(text).At(offset);
}

}  // namespace rix
