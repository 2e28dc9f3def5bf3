// Replaces a file atomically: the new content goes to a temporary file in the
// same folder, is flushed to disk and renamed over the target. The target
// keeps its permission bits; a symbolic link is followed, so the link stays.
// On failure the target is untouched and no temporary file is left behind.
#pragma once

#include <string>
#include <string_view>

namespace rix {

// Empty on success, otherwise what went wrong.
std::string ReplaceFileAtomically(const std::string& path, std::string_view content);

}  // namespace rix
