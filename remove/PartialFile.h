#pragma once

#include <cstddef>
#include <string>

// A new file being written beside the file it is to replace, under a unique
// temporary name. The target is not touched until the new file is complete,
// flushed and closed; if anything goes wrong before that, the destructor
// removes the partial file and the target keeps its name and content.
class PartialFile {
public:
    // Creates the file in the target's folder, with the target's permissions.
    explicit PartialFile(const std::string& targetPath);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::string& path() const { return m_path; }

    // Appends the bytes; throws std::runtime_error naming the file.
    void write(const unsigned char* data, std::size_t bytes);

    // Flushes the contents to disk and closes the file; throws on failure.
    void finish();

    // Moves the target to `backupPathFor(target)` (the next free backup name,
    // never over an existing file), then this file to the target's name. When
    // the second step fails the target gets its own name back. Returns the
    // backup path. Only after finish().
    std::string replaceTarget();

private:
    std::string m_target;
    std::string m_path;
    int m_fd = -1;
    bool m_inPlace = false;   // renamed to the target: no longer ours to remove
};
