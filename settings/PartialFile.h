#pragma once

#include <cstddef>
#include <string>

// A new file being written beside the file it is to replace. Where the file
// system can, the file has no name until it is complete (Linux O_TMPFILE), so
// not even a killed program leaves a partial file behind; elsewhere it has a
// unique temporary name. The target is not touched until the new file is
// complete and flushed; if anything goes wrong before that, the destructor
// removes the partial file and the target keeps its name and content. This is
// the program's one way of replacing a file: the settings file and the
// amplitude cache (replaceFile) and the result of a denoise job
// (replaceTarget) all go through it.
class PartialFile {
public:
    enum class Target {
        MustExist,   // the file to replace must be there (its mode is copied)
        MayBeNew,    // a missing target is created by the rename
    };

    // Creates the file in the target's folder, with the target's permissions
    // (a new target gets the usual 0666 less the umask). Throws
    // std::system_error naming the file.
    explicit PartialFile(const std::string& targetPath, Target target = Target::MustExist);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // The temporary name; empty while the file has none.
    const std::string& path() const { return m_path; }

    // Appends the bytes; throws std::system_error naming the file.
    void write(const unsigned char* data, std::size_t bytes);
    // Appends `bytes` bytes of the open file `fd` from `offset`, copied by
    // the kernel. False, with nothing appended, where the file systems cannot
    // do that (the caller copies them itself then); throws std::system_error
    // naming the file when the copy fails part-way.
    bool copyFrom(int fd, long long offset, std::size_t bytes);

    // Flushes the contents to disk (and closes a named file); throws on failure.
    void finish();

    // Renames this file over the target in one step. Only after finish().
    void renameOverTarget();

    // Moves the target to `backupPathFor(target)` (the next free backup name,
    // never over an existing file), then this file to the target's name. When
    // the second step fails the target gets its own name back. Returns the
    // backup path. Only after finish().
    std::string replaceTarget();

private:
    // What messages name: the temporary path, or the target for a file
    // without a name.
    std::string shownPath() const;
    // Gives an unnamed file a unique temporary name beside the target.
    void giveTemporaryName();
    void startWriteBack();

    std::string m_target;
    std::string m_path;
    int m_fd = -1;
    bool m_finished = false;
    bool m_inPlace = false;   // given the target's name: no longer ours to remove
    static constexpr long long WriteBackBytes = 8 * 1024 * 1024;
    long long m_written = 0;
    long long m_writtenBack = 0;  // bytes whose writing to the disk has been started
    bool m_noKernelCopy = false;
};

// Replaces the file at `path` (following a symlink) with `content` in one
// step: written to a new file beside it, flushed to disk, given the old file's
// permissions and renamed over it. A reader, or a crash half-way, never sees a
// cut-short file. Throws std::runtime_error naming the path.
void replaceFile(const std::string& path, const std::string& content);
