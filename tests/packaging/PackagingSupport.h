#pragma once

// What the packaging tests share: where the fixtures left the scratch install
// and the package, and small text helpers. Header-only.
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace packaging_support {

namespace fs = std::filesystem;

// The scratch root of `DESTDIR=ROOT cmake --install build --prefix /usr`.
inline fs::path installRoot() { return TONOCLAR_INSTALL_ROOT; }
inline fs::path installed(const std::string& relative) { return installRoot() / "usr" / relative; }
// The folder CPack wrote the package to.
inline fs::path packageDir() { return TONOCLAR_PACKAGE_DIR; }
inline std::string version() { return TONOCLAR_VERSION; }

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The regular files under `folder`, as paths relative to it.
inline std::set<std::string> filesUnder(const fs::path& folder)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), folder).string());
    }
    return files;
}

// What an install puts under PREFIX, the same in the package under /usr.
inline std::set<std::string> expectedInstalledFiles()
{
    return {
        "bin/tonoclar",
        "bin/tonoclar-cli",
        "share/applications/tonoclar.desktop",
        "share/doc/tonoclar/Tonoclar.html",
        "share/icons/hicolor/48x48/apps/tonoclar.png",
        "share/icons/hicolor/256x256/apps/tonoclar.png",
        "share/icons/hicolor/scalable/apps/tonoclar.svg",
        "share/man/man1/tonoclar.1.gz",
        "share/man/man1/tonoclar-cli.1.gz",
        "share/metainfo/io.github.tonoclar.Tonoclar.metainfo.xml",
    };
}

}  // namespace packaging_support
