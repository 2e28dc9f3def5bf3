// Line and column of byte offsets in a text, both 1-based; the column counts
// characters (UTF-8 continuation bytes are not counted). A line ends at LF,
// at CR LF, or at a lone CR; a UTF-8 byte order mark is not a character.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace rix {

struct TextPosition {
    unsigned line = 0;
    unsigned column = 0;
};

// The positions of many offsets in one text, in time linear in the text: the
// line starts are found once, and a column is counted from the last offset
// asked for when it lies on the same line (a validator asks in document
// order), else from its line's start.
class TextPositions {
public:
    explicit TextPositions(std::string_view text);

    TextPosition At(size_t offset);

private:
    // Characters in [from, to) of one line.
    unsigned CharactersBetween(size_t from, size_t to) const;

    std::string_view text_;
    std::vector<size_t> lineStarts_;
    // The last position asked for.
    size_t lastOffset_ = 0;
    size_t lastLine_ = 0;  // index into lineStarts_
    unsigned lastColumn_ = 1;
};

// The position of one offset (the whole text is scanned once).
TextPosition PositionOfOffset(std::string_view text, size_t offset);

}  // namespace rix
