// Help, version, man pages and install, for every program of the suite from
// one table: --help starts with the usage line the program prints on a wrong
// argument count, --version names the suite's version, the man page's
// synopsis and the README give the same usage, the page renders without
// warnings and quotes the usage message exactly; an install into a fresh
// prefix holds every program and page and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/harness.h"

#ifndef SUITE_PROGRAMS
#error "SUITE_PROGRAMS must list the programs the build installs"
#endif

using namespace harness;
namespace fs = std::filesystem;

namespace {

// Every program of the suite. A new program joins this table (ProgramTable
// below fails until it does).
const char* const kPrograms[] = {
    "attenbuild", "axisfind",   "axisfit",  "frameinfo", "h5build",    "h5info",
    "offsetmap",  "offsetmap_fft", "pngdump", "projpick", "rowderiv",  "rowmoment",
    "slicepick",  "slicerecon", "textdump", "textpack",  "tiffexport", "scansim"};

const fs::path kRoot = fs::path(FIXTURE_DIR).parent_path().parent_path();

std::set<std::string> BuiltPrograms() {
    std::set<std::string> names;
    std::stringstream list(SUITE_PROGRAMS);
    for (std::string name; std::getline(list, name, ',');) names.insert(name);
    return names;
}

// Runs of blanks and line breaks as single spaces, none at the ends.
std::string Collapse(const std::string& text) {
    std::string out;
    std::istringstream words(text);
    for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

// The text printed as the usage line, without "usage : ".
std::string UsageText(const std::string& program) {
    const Result r = RunTool(program, {});
    const std::string prefix = "usage : ";
    if (r.status != 1 || r.err.rfind(prefix, 0) != 0) return "";
    return r.err.substr(prefix.size(), r.err.find('\n') - prefix.size());
}

// The synopsis a page and the README give: the usage text with the program's
// own name first (offsetmap_fft's usage line names offsetmap).
std::string Synopsis(const std::string& program, const std::string& usage) {
    return program + usage.substr(usage.find(' '));
}

bool HasMan() {
    return Shell("command -v man > /dev/null").status == 0;
}

// The page rendered as plain text at `width` columns; warnings go to err.
Result Render(const std::string& program, int width, bool warnings) {
    const std::string page = (kRoot / "man" / (program + ".1")).string();
    return Shell("LC_ALL=C MANWIDTH=" + std::to_string(width) + " man " +
                 (warnings ? "--warnings " : "") + "-l '" + page + "'");
}

// The lines of section `name` of a rendered page, up to the next heading.
std::string Section(const std::string& page, const std::string& name) {
    std::istringstream lines(page);
    std::string line, text;
    bool inside = false;
    while (std::getline(lines, line)) {
        const bool heading = !line.empty() && line[0] != ' ';
        if (heading && inside) break;
        if (inside) text += line + "\n";
        if (heading && line == name) inside = true;
    }
    return text;
}

class Docs : public ::testing::TestWithParam<const char*> {};

TEST_P(Docs, HelpStartsWithTheUsageLineTheReadmeGives) {
    const std::string program = GetParam();
    const std::string usage = UsageText(program);
    ASSERT_FALSE(usage.empty()) << program << " without arguments printed no usage line";
    for (const char* word : {"--help", "-h"}) {
        const Result r = RunTool(program, {word});
        EXPECT_EQ(r.status, 0) << program << " " << word;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "usage : " + usage) << program << " " << word;
    }
    const std::string readme = ReadFile((kRoot / "README.md").string());
    EXPECT_NE(readme.find(Synopsis(program, usage)), std::string::npos)
        << "README.md lacks \"" << Synopsis(program, usage) << "\"";
}

TEST_P(Docs, VersionIsTheSuites) {
    const std::string program = GetParam();
    const Result r = RunTool(program, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, program + " (ctprep) " SUITE_VERSION "\n");
}

TEST_P(Docs, ManPageGivesTheUsageAndRendersWithoutWarnings) {
    const std::string program = GetParam();
    if (!HasMan())
        GTEST_SKIP() << "man is not installed (apt-get install man-db): pages not rendered";
    const std::string usage = UsageText(program);
    ASSERT_FALSE(usage.empty());

    const Result checked = Render(program, 80, true);
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.err, "") << program << ".1 renders with warnings";

    // Wide enough that no usage line is broken.
    const Result page = Render(program, 200, false);
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(Collapse(Section(page.out, "SYNOPSIS")), Synopsis(program, usage));
    const std::string diagnostics = Collapse(Section(page.out, "DIAGNOSTICS"));
    EXPECT_NE(diagnostics.find("usage : " + usage), std::string::npos)
        << program << ".1 does not quote the usage message";
    for (const char* heading :
         {"NAME", "DESCRIPTION", "ARGUMENTS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
        EXPECT_NE(Section(page.out, heading), "") << program << ".1 has no " << heading;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, Docs, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param); });

TEST(DocsTable, ListsEveryProgramTheBuildInstalls) {
    EXPECT_EQ(std::set<std::string>(std::begin(kPrograms), std::end(kPrograms)), BuiltPrograms());
}

// The words of the README's install command (its lines joined where they
// end in a backslash), after "apt-get install".
std::set<std::string> ReadmePackages() {
    std::string readme = ReadFile((kRoot / "README.md").string()), joined;
    for (size_t at = 0; at < readme.size(); ++at) {
        if (readme.compare(at, 2, "\\\n") == 0) {
            ++at;
            continue;
        }
        joined += readme[at];
    }
    const size_t start = joined.find("apt-get install ");
    if (start == std::string::npos) return {};
    std::istringstream words(joined.substr(start + 16, joined.find('\n', start) - start - 16));
    std::set<std::string> packages;
    for (std::string word; words >> word;) packages.insert(word);
    return packages;
}

// The packages .ci/run installs on a fresh machine before running the tests.
std::set<std::string> CiPackages() {
    const std::string run = ReadFile((kRoot / ".ci/run").string());
    const size_t start = run.find("packages=(");
    if (start == std::string::npos) return {};
    std::istringstream words(run.substr(start + 10, run.find(')', start) - start - 10));
    std::set<std::string> packages;
    for (std::string word; words >> word;) packages.insert(word);
    return packages;
}

// ./demo.sh is a fresh clone's first command: it builds the programs it
// names, and the pipeline it runs may call any program of the suite.
TEST(DocsDemo, BuildsEveryProgram) {
    const std::string script = ReadFile((kRoot / "demo/run_demo.sh").string());
    const size_t start = script.find("programs=\"");
    ASSERT_NE(start, std::string::npos);
    const size_t end = script.find('"', start + 10);
    std::string list = script.substr(start + 10, end - start - 10);
    for (char& c : list)
        if (c == '\\') c = ' ';
    std::set<std::string> built;
    std::istringstream words(list);
    for (std::string word; words >> word;) built.insert(word);
    for (const std::string& program : BuiltPrograms())
        EXPECT_EQ(built.count(program), 1u) << "demo/run_demo.sh does not build " << program;
}

TEST(DocsInstall, TheReadmeLineNamesWhatTheTestsUse) {
    // The tests run man (man-db, groff-base), GNU parallel, tifffile and an
    // HDF5 filter plugin (LZ4); the sanitizer build wants clang++ on the PATH
    // (clang).
    const std::set<std::string> readme = ReadmePackages();
    for (const char* package :
         {"clang", "clang-14", "libclang-rt-14-dev", "googletest", "libpng-dev", "libtiff-dev",
          "zlib1g-dev", "libhdf5-dev", "hdf5-filter-plugin", "man-db", "groff-base", "parallel",
          "python3-tifffile"})
        EXPECT_EQ(readme.count(package), 1u) << "README's install line lacks " << package;
    // What a fresh machine gets from the README it also gets in CI.
    const std::set<std::string> ci = CiPackages();
    for (const std::string& package : readme)
        EXPECT_EQ(ci.count(package), 1u) << ".ci/run does not install " << package;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
    return names;
}

TEST(DocsInstall, PutsEveryProgramAndPageAndNoTestProgram) {
    TempDir prefix;
    const fs::path build = fs::path(TOOL_BIN_DIR).parent_path();
    const Result r = Shell(std::string("'") + CMAKE_COMMAND + "' --install '" + build.string() +
                           "' --prefix '" + prefix.path() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::set<std::string> pages;
    for (const std::string& program : BuiltPrograms()) {
        pages.insert(program + ".1");
        const fs::path installed = fs::path(prefix.path()) / "bin" / program;
        EXPECT_TRUE(fs::exists(installed)) << program << " is not installed";
        EXPECT_NE(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    const std::set<std::string> bin = Names(fs::path(prefix.path()) / "bin");
    EXPECT_EQ(bin, BuiltPrograms());
    for (const std::string& name : bin)
        EXPECT_EQ(name.find("_test"), std::string::npos) << "test program " << name << " installed";
    EXPECT_EQ(Names(fs::path(prefix.path()) / "share/man/man1"), pages);
    for (const std::string& page : pages)
        EXPECT_EQ(ReadFile(prefix / ("share/man/man1/" + page)),
                  ReadFile((kRoot / "man" / page).string()));
}

} // namespace
