// Replays every fuzz harness over its seeds and its kept crash inputs, so a
// fault the fuzzer once found stays mended in the normal builds (and the
// address sanitizer build sees any memory error on those inputs).
#include <glob.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"

namespace {

const std::string sourceDir = KELVO_SOURCE_DIR;

// harness -> seed patterns, from tests/fuzz/seeds.list.
std::map<std::string, std::vector<std::string>> readSeedList() {
    // A name that appears on several lines collects the patterns of all of them. A name without
    // patterns still gets an entry, so it counts as listed.
    std::map<std::string, std::vector<std::string>> seeds;
    std::ifstream in(sourceDir + "/tests/fuzz/seeds.list");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, pattern;
        // Skips blank lines and those whose first word starts with a hash sign.
        if (!(words >> name) || name[0] == '#') continue;
        std::vector<std::string>& patterns = seeds[name];
        while (words >> pattern) patterns.push_back(pattern);
    }
    return seeds;
}

std::vector<std::string> expand(const std::string& pattern) {
    std::vector<std::string> paths;
    // Zeroed so that globfree has a valid structure to release even when glob fails. A pattern
    // without a match also makes glob return nonzero, and the result is then empty.
    glob_t found{};
    if (glob((sourceDir + "/" + pattern).c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) paths.push_back(found.gl_pathv[i]);
    }
    globfree(&found);
    return paths;
}

std::vector<std::string> regressionInputs(const std::string& harness) {
    std::vector<std::string> paths;
    std::error_code error;
    // The error_code overload turns a missing directory into an empty range instead of an
    // exception, so a harness without kept crashes needs no directory.
    for (const auto& entry : std::filesystem::directory_iterator(sourceDir + "/tests/fuzz/regressions/" + harness, error))
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    // Directory order is unspecified; sorting keeps the replay order the same from run to run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string readBytes(const std::string& path) {
    // Binary mode keeps each byte as stored. A file that cannot be opened comes back as an empty
    // input.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void replay(const std::string& harness, const std::vector<std::string>& paths) {
    // at throws for an unknown harness, so the name must be a key of fuzzTargets, as those from
    // harnessNames are.
    FuzzEntry entry = fuzzTargets().at(harness);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string bytes = readBytes(path);
        // A broken invariant is recorded against the path in the trace and the loop goes on with
        // the next input. Other exceptions are not caught here and end the replay.
        try {
            entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        } catch (const FuzzInvariantError& broken) {
            ADD_FAILURE() << broken.what();
        }
    }
}

std::vector<std::string> harnessNames() {
    std::vector<std::string> names;
    for (const auto& target : fuzzTargets()) names.push_back(target.first);
    return names;
}

class FuzzReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, SeedsAndKeptCrashInputsPass) {
    const std::map<std::string, std::vector<std::string>> seeds = readSeedList();
    auto patterns = seeds.find(GetParam());
    // Stops the test here, since patterns is dereferenced below.
    ASSERT_NE(patterns, seeds.end()) << "no seeds listed for " << GetParam();
    std::vector<std::string> paths;
    for (const std::string& pattern : patterns->second) {
        std::vector<std::string> matched = expand(pattern);
        // Not fatal: a stale pattern fails the test, but the remaining seeds and the kept crashes
        // are still replayed.
        EXPECT_FALSE(matched.empty()) << pattern << " matches no file";
        paths.insert(paths.end(), matched.begin(), matched.end());
    }
    std::vector<std::string> kept = regressionInputs(GetParam());
    paths.insert(paths.end(), kept.begin(), kept.end());
    replay(GetParam(), paths);
}

// GoogleTest calls the generator during its initialisation, after static constructors have run, so
// a harness must be in the map by then. The harness name becomes the test name suffix and may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Harness, FuzzReplay, ::testing::ValuesIn(harnessNames()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// A seed list entry or a crash directory without its harness would be
// silently skipped.
TEST(FuzzReplayLayout, EverySeedListAndCrashDirectoryNamesAHarness) {
    // A set makes the count below either 0 or 1, and 0 means that no harness has the name.
    std::set<std::string> names;
    for (const auto& target : fuzzTargets()) names.insert(target.first);
    for (const auto& listed : readSeedList()) EXPECT_EQ(names.count(listed.first), 1u) << listed.first;
    std::error_code error;
    // Loose files at this level are ignored, and a missing regressions directory gives no
    // iterations.
    for (const auto& entry : std::filesystem::directory_iterator(sourceDir + "/tests/fuzz/regressions", error))
        if (entry.is_directory()) {
            EXPECT_EQ(names.count(entry.path().filename().string()), 1u) << entry.path();
        }
}

}  // namespace
