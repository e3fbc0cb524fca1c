// The README's ways of running the main job on many scans: GNU parallel on
// one machine and a Slurm job array, on two simulated scans; each scan's
// summary line carries axisfind's answer and axisfit's.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

const std::string kExamples = fs::path(FIXTURE_DIR).parent_path().parent_path() / "examples";

struct Truth {
    double axis, shift, tilt;
};

// Two scans in scans/a and scans/b, the second with a tilted axis; returns
// the truth of each by folder name.
std::map<std::string, Truth> MakeScans(const TempDir& dir) {
    std::map<std::string, Truth> truths;
    for (const char* scan : {"a 96 24 31 3", "b 96 32 31 4 6.5 1.5 0.5"}) {
        std::istringstream words(scan);
        std::string name, args;
        words >> name;
        std::getline(words, args);
        const Result r = Shell("mkdir -p scans && scansim scans/" + name + args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // "truth axis A shift S tilt T"
        std::istringstream truth(ReadFile(dir / ("scans/" + name + "/truth.txt")));
        std::string word;
        Truth t{};
        truth >> word >> word >> t.axis >> word >> t.shift >> word >> t.tilt;
        truths[name] = t;
    }
    return truths;
}

// Checks the summary lines against the truths, one line per scan:
// FOLDER axis C shift S fitaxis C fitshift S tilt T status STATUS.
// axisfind's whole-row shift and half-column axis match a whole truth to
// half a column; axisfit's match it to a few hundredths.
void CheckSummary(const std::string& summary, const std::map<std::string, Truth>& truths) {
    std::istringstream lines(summary);
    std::map<std::string, Truth> seen;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string folder, label;
        std::map<std::string, std::string> value;
        fields >> folder;
        for (std::string v; fields >> label >> v;) value[label] = v;
        ASSERT_EQ(value.size(), 6u) << line;
        ASSERT_EQ(truths.count(folder), 1u) << line;
        const Truth& t = truths.at(folder);
        EXPECT_LE(std::fabs(std::stod(value["axis"]) - t.axis), 0.5) << line;
        EXPECT_LE(std::fabs(std::stod(value["shift"]) - t.shift), 0.5) << line;
        EXPECT_NEAR(std::stod(value["fitaxis"]), t.axis, 0.05) << line;
        EXPECT_NEAR(std::stod(value["fitshift"]), t.shift, 0.1) << line;
        EXPECT_NEAR(std::stod(value["tilt"]), t.tilt, 0.05) << line;
        EXPECT_EQ(value["status"], "ok") << line;
        seen[folder] = t;
    }
    EXPECT_EQ(seen.size(), truths.size()) << summary;
}

bool HasProgram(const std::string& name) {
    return Shell("command -v " + name + " > /dev/null").status == 0;
}

TEST(ManyScans, GnuParallelRunsTheMainJobInEveryScanFolder) {
    if (!HasProgram("parallel"))
        GTEST_SKIP() << "GNU parallel is not installed (apt-get install parallel)";
    TempDir dir;
    const auto truths = MakeScans(dir);
    const Result r = Shell("parallel --will-cite --jobs 2 'cd {} && sh " + kExamples +
                               "/main_job.sh' ::: scans/*/ | sort > axes.txt",
                           dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    CheckSummary(ReadFile(dir / "axes.txt"), truths);
}

// Runs the array script as the scheduler would start task `task`, from the
// folder `from`, with scans/ in `dir`.
Result RunTask(const std::string& script, const std::string& task, const std::string& dir,
               const std::string& environment = "") {
    return Shell(environment + " SLURM_ARRAY_TASK_ID=" + task + " SLURM_SUBMIT_DIR='" + dir +
                     "' bash '" + script + "' scans",
                 dir);
}

TEST(ManyScans, SlurmArrayScriptRunsOneScanPerTask) {
    TempDir dir;
    EXPECT_EQ(Shell("bash -n " + kExamples + "/slurm_main_job.sh").status, 0);
    const auto truths = MakeScans(dir);
    // Submitted from the scans' parent folder, far from examples/: the
    // script finds main_job.sh beside itself.
    for (const char* task : {"0", "1"}) {
        const Result r = RunTask(kExamples + "/slurm_main_job.sh", task, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    CheckSummary(Shell("cat scans/*/summary.txt", dir.path()).out, truths);
    // Without an array index the script says how it is meant to run.
    const Result alone = Shell("bash " + kExamples + "/slurm_main_job.sh scans", dir.path());
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("run as a job array"), std::string::npos) << alone.err;
}

TEST(ManyScans, SlurmRunsItsOwnCopyOfTheScript) {
    // Slurm starts a copy of the script from its spool folder; the job's
    // record (scontrol) names the path it was submitted with.
    TempDir dir;
    MakeScans(dir);
    const std::string script = kExamples + "/slurm_main_job.sh";
    Shell("mkdir spool bin", dir.path());
    WriteFile(dir / "spool/slurm_script", ReadFile(script));
    WriteFile(dir / "bin/scontrol", "#!/bin/sh\necho '   Command=" + script + " scans'\n");
    Shell("chmod +x bin/scontrol", dir.path());
    const Result r = RunTask(dir / "spool/slurm_script", "1", dir.path(),
                             "PATH=\"" + dir / "bin" + ":$PATH\" SLURM_JOB_ID=17");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadFile(dir / "scans/b/summary.txt").find("b\taxis\t"), std::string::npos);
}

TEST(ManyScans, AFailedSlurmTaskLeavesNoSummary) {
    TempDir dir;
    MakeScans(dir);
    // A stale line from an earlier run goes too: only a finished job has one.
    WriteFile(dir / "scans/a/summary.txt", "a\taxis\t1\tshift\t0\n");
    WriteFile(dir / "scans/a/transmitted.tbl", "missing.his 10\n");
    const Result r = RunTask(kExamples + "/slurm_main_job.sh", "0", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "missing.his : file not found.\n");
    EXPECT_FALSE(FileExists(dir / "scans/a/summary.txt"));
    EXPECT_FALSE(FileExists(dir / "scans/a/summary.txt.part"));
}

} // namespace
