// The README's ways of running the main job on many scans: GNU parallel on
// one machine and a Slurm job array, on two simulated scans.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/harness.h"

using namespace harness;

namespace {

const std::string kExamples =
    std::filesystem::path(FIXTURE_DIR).parent_path().parent_path() / "examples";

// Two scans in scans/a and scans/b; returns their truth lines, in order.
std::string MakeScans(const TempDir& dir) {
    std::string truths;
    for (const char* name : {"a", "b"}) {
        const Result r = Shell(std::string("mkdir -p scans && scansim scans/") + name +
                                   " 96 24 31 " + (name[0] == 'a' ? "3" : "4"),
                               dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // "truth axis A shift S tilt T": the axis and the shift are what the job finds.
        std::istringstream truth(ReadFile(dir / ("scans/" + std::string(name) + "/truth.txt")));
        std::string word, axis, shift;
        truth >> word >> word >> axis >> word >> shift;
        truths += std::string(name) + "\ttruth axis " + axis + " shift " + shift + "\n";
    }
    return truths;
}

// "a<TAB>truth axis 55.5 shift 2" for a summary line "a<TAB>axis<TAB>55.5<TAB>shift<TAB>2".
std::string AsTruth(const std::string& summary) {
    std::istringstream lines(summary);
    std::string out, folder, axis, column, shift, rows;
    while (lines >> folder >> axis >> column >> shift >> rows)
        out += folder + "\ttruth axis " + column + " shift " + rows + "\n";
    return out;
}

TEST(ManyScans, GnuParallelRunsTheMainJobInEveryScanFolder) {
    TempDir dir;
    const std::string truths = MakeScans(dir);
    const Result r = Shell("parallel --will-cite --jobs 2 'cd {} && sh " + kExamples +
                               "/main_job.sh' ::: scans/*/ | sort > axes.txt",
                           dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(AsTruth(ReadFile(dir / "axes.txt")), truths);
}

TEST(ManyScans, SlurmArrayScriptRunsOneScanPerTask) {
    TempDir dir;
    EXPECT_EQ(Shell("bash -n " + kExamples + "/slurm_main_job.sh").status, 0);
    const std::string truths = MakeScans(dir);
    // A dry run of both tasks as the scheduler would start them.
    for (const char* task : {"0", "1"}) {
        const Result r = Shell(std::string("SLURM_ARRAY_TASK_ID=") + task + " SLURM_SUBMIT_DIR=" +
                                   std::filesystem::path(kExamples).parent_path().string() +
                                   " bash " + kExamples + "/slurm_main_job.sh scans",
                               dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const Result collected = Shell("cat scans/*/summary.txt", dir.path());
    EXPECT_EQ(AsTruth(collected.out), truths);
    // Without an array index the script says how it is meant to run.
    const Result alone = Shell("bash " + kExamples + "/slurm_main_job.sh scans", dir.path());
    EXPECT_EQ(alone.status, 1);
}

} // namespace
