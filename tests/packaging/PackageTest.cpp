// The Debian package as dpkg-deb reads it: its name, its fields, its files,
// and dependencies that cover every library the programs link.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/packaging/PackagingSupport.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
using namespace packaging_support;

namespace {

// Returns the single .deb in packageDir(), or an empty path when there is none or more than one,
// so a leftover second package fails the ASSERT in each test instead of one of them being picked.
fs::path thePackage()
{
    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(packageDir())) {
        if (entry.path().extension() == ".deb") packages.push_back(entry.path());
    }
    return packages.size() == 1 ? packages.front() : fs::path();
}

std::string field(const std::string& name)
{
    // dpkg-deb is run again on every call, and thePackage() is searched for again each time; a
    // failed run is recorded with EXPECT but still returns its output.
    const RunOutput run = runProgram("/usr/bin/dpkg-deb", {"--field", thePackage().string(), name});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Trailing newlines are stripped so that "tonoclar\n" compares equal to "tonoclar"; a
    // multi-line field such as Description keeps its inner breaks.
    std::string value = run.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// The package names in a Depends field ("a (>= 1), b | c" gives a, b, c).
std::set<std::string> dependencyNames(const std::string& depends)
{
    std::set<std::string> names;
    std::string name;
    bool inName = true;
    // The appended comma flushes the last name. Tracing "a (>= 1), b | c": 'a' is collected, the
    // blank ends the name, "(>= 1)" is skipped, ',' stores a, the blank after it is ignored
    // because the name is empty, then b is stored at '|' and c at the final comma.
    for (const char ch : depends + ",") {
        if (ch == ',' || ch == '|') {
            if (!name.empty()) names.insert(name);
            name.clear();
            inName = true;
        } else if (ch == ' ' || ch == '(') {
            if (!name.empty()) inName = false;
        } else if (inName) {
            name += ch;
        }
    }
    return names;
}

// The package that ships an amd64 library of the running system, by its
// soname (the multiarch folder keeps out the 32-bit copies).
std::string packageOfLibrary(const std::string& soname)
{
    const RunOutput run = runProgram("/usr/bin/dpkg", {"--search", "*/x86_64-linux-gnu/" + soname});
    const std::string first = splitLines(run.out).empty() ? "" : splitLines(run.out).front();
    // A dpkg --search line reads "pkg:amd64: /path" or "pkg1, pkg2: /path"; cutting at the first
    // ':' or ',' leaves the first package without its architecture, and no output gives "", which
    // the caller asserts against.
    const std::string owner = first.substr(0, first.find_first_of(":,"));
    return owner;
}

}  // namespace

TEST(DebianPackage, isNamedAfterTheVersionAndTheArchitecture)
{
    ASSERT_FALSE(thePackage().empty()) << "expected one .deb in " << packageDir();
    EXPECT_EQ(thePackage().filename().string(), "tonoclar_" + version() + "_amd64.deb");
    EXPECT_EQ(field("Package"), "tonoclar");
    EXPECT_EQ(field("Version"), version());
    EXPECT_EQ(field("Architecture"), "amd64");
    EXPECT_EQ(field("Section"), "sound");
    EXPECT_FALSE(field("Maintainer").empty());
    EXPECT_TRUE(contains(field("Description"), "noise tone"));
}

TEST(DebianPackage, holdsTheInstalledFilesUnderUsrAndNothingElse)
{
    ASSERT_FALSE(thePackage().empty());
    TempDir unpacked;
    const RunOutput run = runProgram("/usr/bin/dpkg-deb", {"--extract", thePackage().string(), unpacked.path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(filesUnder(unpacked.path() / "usr"), expectedInstalledFiles());
    // Together with the line above, an equal count over the whole tree shows that nothing lies
    // outside usr.
    EXPECT_EQ(filesUnder(unpacked.path()).size(), expectedInstalledFiles().size());

    // Every file belongs to root, and the programs come stripped.
    const RunOutput list = runProgram("/usr/bin/dpkg-deb", {"--contents", thePackage().string()});
    // Each line of the --contents listing carries its owner/group column.
    for (const std::string& line : splitLines(list.out)) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(contains(line, " root/root "));
    }
    for (const char* program : {"usr/bin/tonoclar", "usr/bin/tonoclar-cli"}) {
        SCOPED_TRACE(program);
        const RunOutput file = runProgram("/usr/bin/file", {"--brief", (unpacked.path() / program).string()});
        EXPECT_TRUE(contains(file.out, "ELF 64-bit")) << file.out;
        // ", stripped" cannot match "not stripped", whose word before it is "not", not a comma.
        EXPECT_TRUE(contains(file.out, ", stripped")) << file.out;
    }
}

TEST(DebianPackage, dependsOnEveryLibraryTheProgramsLinkAndOnWhatTheyRun)
{
    ASSERT_FALSE(thePackage().empty());
    const std::set<std::string> depends = dependencyNames(field("Depends"));
    // Run, not linked: SoX does the filtering; Qt loads its platform plugins
    // by name when the window opens.
    for (const char* name : {"sox", "qt6-qpa-plugins"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(depends.count(name), 1u);
    }

    TempDir unpacked;
    ASSERT_EQ(runProgram("/usr/bin/dpkg-deb", {"--extract", thePackage().string(), unpacked.path().string()}).exitCode, 0);
    std::set<std::string> sonames;
    for (const char* program : {"usr/bin/tonoclar", "usr/bin/tonoclar-cli"}) {
        const RunOutput dynamic = runProgram("/usr/bin/readelf", {"--dynamic", (unpacked.path() / program).string()});
        for (const std::string& line : splitLines(dynamic.out)) {
            const std::size_t open = line.find("(NEEDED)");
            if (open == std::string::npos) continue;
            const std::size_t from = line.find('[');
            // readelf prints NEEDED entries as "... (NEEDED) Shared library: [libc.so.6]"; the
            // soname is the text between the brackets.
            sonames.insert(line.substr(from + 1, line.find(']') - from - 1));
        }
    }
    // Without this check, a readelf parse that found nothing would let the loop below pass with
    // nothing checked.
    EXPECT_TRUE(sonames.count("libQt6Widgets.so.6"));
    for (const std::string& soname : sonames) {
        SCOPED_TRACE(soname);
        const std::string owner = packageOfLibrary(soname);
        // ASSERT stops at the first soname that no installed amd64 package ships, since its owner
        // cannot be looked up in Depends.
        ASSERT_FALSE(owner.empty()) << "no package ships " << soname;
        EXPECT_EQ(depends.count(owner), 1u) << owner << " is not in Depends: " << field("Depends");
    }
}
