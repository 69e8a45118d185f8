#pragma once

#include <string>

// Replaces the file at `path` (following a symlink) with `content` in one
// step: written to a new file beside it, flushed to disk, given the old file's
// permissions and renamed over it. A reader, or a crash half-way, never sees a
// cut-short file. Throws std::runtime_error naming the path.
void replaceFile(const std::string& path, const std::string& content);
