// Every reference case in fixtures/uci-vectors, run through the uci CLI.
//
// A case directory holds:
//   <package>         the configuration file, named after its package: the
//                     one file whose name has no dot and is neither
//                     "expected" nor "lookups"
//   expected          stdout of `uci -c <case dir> show <package>`
//   expected.stderr   its stderr (empty when there was none)
//   expected.rc       its exit code in decimal, then a newline
//   lookups           optional: more invocations, one per line, the
//                     arguments after `-c <case dir>` separated by single
//                     spaces (no argument holds a space)
//   lookups.expected  per line of lookups, in order: "> " + the line, then
//                     each stdout line as "1|" + line, each stderr line as
//                     "2|" + line, then "rc=" + exit code. Every captured
//                     output ended with a newline.
// All files are raw bytes (CR, tabs, control characters, missing final
// newlines are deliberate). The reference ran as `uci`, with the case
// directory's absolute path after -c, from an empty working directory.
//
// Exit code and stdout must match exactly. A parse error reads
// "uci: Parse error (REASON) at line L, byte B": REASON and L must match; B
// is an offset into the reference's line buffer and is masked here.
#include <ctype.h>
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_runner.h"

namespace {

const std::string vectors_dir = UCI_VECTORS_DIR;

std::vector<std::string> list_dir(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> case_names() {
    std::vector<std::string> cases;
    for (const std::string &n : list_dir(vectors_dir)) {
        if (n.find('.') == std::string::npos && n.size() > 3 && isdigit(n[0]))
            cases.push_back(n);
    }
    return cases;
}

std::string package_of(const std::string &case_dir) {
    for (const std::string &n : list_dir(case_dir)) {
        if (n.find('.') == std::string::npos && n != "expected" && n != "lookups")
            return n;
    }
    return {};
}

// Every ", byte " followed by digits has the digits replaced by "B".
std::string mask_byte_offset(const std::string &text) {
    static const std::string mark = ", byte ";
    std::string r;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(mark, pos)) != std::string::npos;) {
        size_t digits = hit + mark.size();
        size_t end = digits;
        while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
            end++;
        r.append(text, pos, digits - pos);
        r += end > digits ? "B" : "";
        pos = end;
    }
    r.append(text, pos, std::string::npos);
    return r;
}

// One output stream in the lookups.expected form.
std::string prefixed(const std::string &text, const char *prefix) {
    std::string r;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            r += prefix + text.substr(start) + "<no newline>\n";
            break;
        }
        r += prefix + text.substr(start, nl + 1 - start);
        start = nl + 1;
    }
    return r;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// lookups.expected cut into its per-invocation blocks; a block starts at a
// line beginning with "> " (output lines all carry a "1|" or "2|" prefix).
std::vector<std::string> expected_blocks(const std::string &text) {
    std::vector<std::string> blocks;
    for (const std::string &line : split_lines(text)) {
        if (line.rfind("> ", 0) == 0 || blocks.empty())
            blocks.emplace_back();
        blocks.back() += line + "\n";
    }
    return blocks;
}

std::vector<std::string> split_args(const std::string &line) {
    std::vector<std::string> args;
    size_t start = 0;
    for (;;) {
        size_t sp = line.find(' ', start);
        args.push_back(line.substr(start, sp - start));
        if (sp == std::string::npos)
            return args;
        start = sp + 1;
    }
}

class UciVector : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
#ifndef UCI_CLI_PATH
        GTEST_SKIP() << "the uci CLI is built only with the host platform";
#endif
        dir = vectors_dir + "/" + GetParam();
        package = package_of(dir);
        ASSERT_FALSE(package.empty()) << "no configuration file in " << dir;
    }
    std::string dir;
    std::string package;
};

TEST_P(UciVector, ShowPrintsWhatTheRouterCliPrinted) {
    cli_result r = run_uci({"-c", dir, "show", package});
    EXPECT_EQ(r.out, read_file(dir + "/expected"));
    EXPECT_EQ(mask_byte_offset(r.err), mask_byte_offset(read_file(dir + "/expected.stderr")));
    EXPECT_EQ(std::to_string(r.rc) + "\n", read_file(dir + "/expected.rc"));
}

TEST_P(UciVector, LookupsPrintWhatTheRouterCliPrinted) {
    std::string lookups = read_file(dir + "/lookups");
    if (lookups.empty())
        GTEST_SKIP() << "no lookups for this case";
    std::vector<std::string> lines = split_lines(lookups);
    std::vector<std::string> expected = expected_blocks(read_file(dir + "/lookups.expected"));
    ASSERT_EQ(lines.size(), expected.size()) << "lookups and lookups.expected disagree";
    for (size_t i = 0; i < lines.size(); i++) {
        std::vector<std::string> args = {"-c", dir};
        for (const std::string &a : split_args(lines[i]))
            args.push_back(a);
        cli_result r = run_uci(args);
        std::string got = "> " + lines[i] + "\n" + prefixed(r.out, "1|") + prefixed(r.err, "2|") +
                          "rc=" + std::to_string(r.rc) + "\n";
        EXPECT_EQ(mask_byte_offset(got), mask_byte_offset(expected[i]));
    }
}

std::string test_name(const testing::TestParamInfo<std::string> &info) {
    std::string n = info.param;
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
    return "case_" + n;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, UciVector, testing::ValuesIn(case_names()), test_name);

TEST(UciVectorSet, AllTwentySevenCasesArePresent) {
    EXPECT_EQ(case_names().size(), 27u);
}

} // namespace
