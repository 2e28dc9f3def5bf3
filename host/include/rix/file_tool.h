// File services of the host library for tools and tests: reading a whole
// file, the atomic replace that the configuration's Save uses, and the parts
// of a path. Paths are UTF-8.
#pragma once

#include <rix/export.h>

#include <string>
#include <string_view>

namespace rix {

// Reads a whole regular file into `content`. False with `error` =
// "<path>: <reason>"; a folder, FIFO or device is refused without blocking.
RIX_API bool ReadWholeFile(const std::string& path, std::string& content, std::string& error);

// Replaces `path` atomically, as the configuration's Save does: a temporary
// file beside the target, flushed, given the target's permission bits and
// renamed over it, the rename made durable. A symbolic link stays a link and
// the file it points to gets the content. On failure the target is as it was
// and no temporary file is left. False with `error` = "<path>: <reason>".
RIX_API bool ReplaceFileAtomically(const std::string& path, std::string_view content, std::string& error);

// "." for a name without a folder, "/" for a file at the root.
RIX_API std::string FolderOf(const std::string& path);
// The part after the last separator.
RIX_API std::string BaseName(const std::string& path);

}  // namespace rix
