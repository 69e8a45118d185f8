/*
 * Turns PATH arguments into the batch's input list. Folders are walked, recursively on request,
 * for names ending in ".wav"; a named file is taken unless it is a backup or a log. Anything that
 * cannot be read or run becomes an entry carrying a problem. Files are deduplicated by canonical
 * path and the first occurrence wins, while entries with a problem are all kept.
 */
#include "app/BatchInputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

#include "settings/ProgramPaths.h"

namespace fs = std::filesystem;

namespace {

bool endsWithIgnoringCase(const std::string& text, const std::string& ending)
{
    if (text.size() < ending.size()) return false;
    // Compares the last ending.size() characters after tolower, so "TAKE.WAV" and "take.Wav" both
    // match ".wav". The size check comes first because the iterator arithmetic needs at least that
    // many characters.
    return std::equal(ending.begin(), ending.end(), text.end() - static_cast<std::ptrdiff_t>(ending.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

// The same file reached by two paths (a link, "a/../a") has one key.
std::string identityOf(const std::string& path)
{
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    // When canonicalisation fails, the path text itself is the key.
    return ec ? path : canonical.string();
}

uint64_t sizeOf(const fs::path& path)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    // A size that cannot be read counts as 0.
    return ec ? 0 : static_cast<uint64_t>(size);
}

std::string folderProblem(const std::error_code& ec) { return "Cannot read the folder: " + ec.message(); }

// The WAV files of `folder` (and of its subfolders when `recursive`), each
// named relative to the folder argument by `prefix` + its name.
void collectFolder(const fs::path& folder, const std::string& prefix, bool recursive, std::vector<BatchInput>& found)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // The top-level folder (empty prefix) is named by its path, a subfolder by its relative
        // prefix such as "sub/".
        found.push_back({folder.string(), prefix.empty() ? folder.string() : prefix, 0, folderProblem(ec)});
        return;
    }
    // An error while advancing leaves `ec` set, and the entry for it is added after the loop.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        std::error_code statusError;
        // A link to a folder is not followed: a link back up would never end.
        if (entry.symlink_status(statusError).type() == fs::file_type::directory) {
            // The prefix grows as "a/", then "a/b/", so shown names read "a/b/take.wav" and sort
            // by their path within the argument.
            if (recursive) collectFolder(entry.path(), prefix + name + "/", recursive, found);
            continue;
        }
        // is_regular_file follows links, so a link to a WAV file is taken. A link to a folder
        // whose name ends in ".wav" is skipped here, because its target is no regular file.
        if (!isBatchWavName(name) || !entry.is_regular_file(statusError)) continue;
        found.push_back({entry.path().string(), prefix + name, sizeOf(entry.path()), {}});
    }
    if (ec) found.push_back({folder.string(), prefix.empty() ? folder.string() : prefix, 0, folderProblem(ec)});
}

}  // namespace

bool isBatchWavName(const std::string& name) { return endsWithIgnoringCase(name, ".wav"); }

bool isDerivedFileName(const std::string& name)
{
    return endsWithIgnoringCase(name, ".bak") || endsWithIgnoringCase(name, ".log");
}

std::vector<BatchInput> listBatchInputs(const std::vector<std::string>& arguments, bool recursive)
{
    std::vector<BatchInput> inputs;
    std::set<std::string> seen;
    auto add = [&](BatchInput input) {
        // Only entries without a problem pass through `seen`, so the same missing path typed twice
        // gives two entries.
        if (input.problem.empty() && !seen.insert(identityOf(input.path)).second) return;
        inputs.push_back(std::move(input));
    };

    for (const std::string& argument : arguments) {
        const std::string path = absolutePath(argument);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (fs::is_directory(status)) {
            std::vector<BatchInput> found;
            collectFolder(path, "", recursive, found);
            // Sorting is by `shown` with plain string comparison, so letter case counts: "B.wav"
            // comes before "a.wav".
            std::stable_sort(found.begin(), found.end(),
                             [](const BatchInput& a, const BatchInput& b) { return a.shown < b.shown; });
            for (BatchInput& input : found) {
                // Folder problems name the folder as the user gave it.
                if (!input.problem.empty() && input.shown == path) input.shown = argument;
                add(std::move(input));
            }
        } else if (fs::is_regular_file(status)) {
            // A backup or log named directly is skipped without any entry.
            if (isDerivedFileName(fs::path(path).filename().string())) continue;
            add({path, argument, sizeOf(path), {}});
        } else if (fs::exists(status)) {
            add({path, argument, 0, "Not a file or folder"});
        } else {
            add({path, argument, 0, "File not found"});
        }
    }
    return inputs;
}
