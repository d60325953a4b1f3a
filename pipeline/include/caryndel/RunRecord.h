#pragma once

#include "caryndel/ProgramVariant.h"
#include "caryndel/SegmentationParameters.h"
#include "caryndel/SeriesSegmenter.h"
#include "caryndel/StackInfo.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace caryndel {

// The program's version (the project's) and, when it was built from a git
// checkout, the commit and whether the checkout had uncommitted changes.
struct BuildInfo {
    std::string Version;
    std::string Commit; // empty: not built from a checkout
    bool Modified = false;
};
BuildInfo ProgramBuildInfo();

// One segmentation parameter: its key (the member's name in
// SegmentationParameters), the caryndel-segment option that sets it and the
// values it may take (numbers; Seeds takes "erosion" or "shape"; where
// AllowsAuto, "auto" stands for AutoNucleusDiameter).
struct ParameterField {
    const char* Key;
    const char* Option;
    std::variant<double SegmentationParameters::*, int SegmentationParameters::*, SeedMethod SegmentationParameters::*>
        Member;
    double Min;
    double Max;
    const char* Help; // what it sets, as caryndel-segment's --help says it
    bool AllowsAuto = false;
    bool IsVoxelSize() const;
    // value is this field's "auto".
    bool IsAuto(double value) const;
};
const std::vector<ParameterField>& ParameterFields();

// "erosion" or "shape", as options, records and captions name the method.
const char* SeedMethodName(SeedMethod seeds);

// Where a parameter's value came from: "default", "file" (a parameter
// file), "option" (the command line), "window" (the batch program's
// fields); voxel sizes also "stack" (the input's header) or "assumed" (1 um,
// the input gives none).
using ParameterOrigins = std::map<std::string, std::string>;

// The parameters a parameter file sets: Given names them, Values holds them
// (the others keep their defaults). A run record also gives the engine
// variant and the files its run chose to write.
struct ParameterFile {
    SegmentationParameters Values;
    std::set<std::string> Given;
    std::optional<ProgramVariant> Variant; // "engine_variant"
    std::optional<OutputFiles> Files; // "output": {"write": [...], "preview": ...}
};

// The kinds of --write in the order its help names them ("csv", "mip", "ics",
// "roi", "sgpj", "tif"), those files chose.
std::vector<std::string> WrittenKinds(const OutputFiles& files);

// Reads a parameter file: a run record, or any JSON object whose
// "parameters" object gives some of the parameters, each as a value or as
// {"value": ..., "origin": ...}. The record's other sections are accepted
// and not used. Throws StackError naming the file and, for an unknown key, a
// wrong type or a value out of range, the key.
ParameterFile ReadParameterFile(const std::string& path);

// Digests of input files made earlier, e.g. once per stack by a workflow
// whose many jobs each segment a few time points of one large file: a
// file's digest stands for it while the file keeps the size and the
// modification time listed with it, so no job has to read the whole file
// again. Keyed by absolute path.
struct KnownDigest {
    uintmax_t Bytes = 0;
    long long ModifiedNs = 0; // modification time, ns since the epoch
    std::string Sha256; // 64 lowercase hexadecimal digits
};
struct DigestFile {
    std::string Path; // absolute; empty: none given
    std::map<std::string, KnownDigest> Files;
};

// Reads {"files": [{"path": ..., "bytes": ..., "mtime_ns": ..., "sha256":
// ...}, ...]} (paths made absolute against the working directory). Throws
// StackError naming the file and what is wrong.
DigestFile ReadDigestFile(const std::string& path);

// A time point that could not be segmented at all.
struct TimePointFailure {
    int TimePoint = 0;
    std::string Error;
};

// What one run over one input did, as its record tells it.
struct RunRecord {
    std::string Program; // e.g. "caryndel-segment"
    ProgramVariant Variant = ProgramVariant::Interactive;
    SegmentationParameters Parameters; // as used, voxel sizes included
    ParameterOrigins Origins; // by key; missing keys count as "default"
    std::string InputPath;
    StackInfo Header; // as read; names the input's data files
    std::vector<int> TimePoints;
    int Channel = 1;
    int Threads = 1;
    std::string OutputDirectory;
    std::string BaseName;
    int FrameOffset = 0;
    std::chrono::system_clock::time_point Started, Finished;
    std::vector<TimePointOutcome> Outcomes;
    std::vector<TimePointFailure> Failures;
    DigestFile Digests; // digests known beforehand (none: every file is hashed)
    OutputFiles Files; // the files chosen, kept as "output"
    // The signal that stopped the run ("SIGINT", "SIGTERM"; empty: it ran to
    // its end) and the time points it dealt with before.
    std::string StoppedBy;
    std::vector<int> Completed;
};

// OUTPUT_DIRECTORY/BASE_NAME_run.json
std::string RunRecordPath(const std::string& outputDirectory, const std::string& baseName);

// Every parameter but the voxel sizes from origin.
ParameterOrigins OriginsAllFrom(const std::string& origin);

// Lowercase hexadecimal SHA-256 of the file's content; throws StackError
// naming the file when it cannot be read.
std::string FileSha256(const std::string& path);

// The header of the stack at path as one line of JSON: format, sizes, time
// points, channels, voxel size (what a workflow needs to plan its jobs).
std::string StackHeaderJson(const std::string& path, const StackInfo& header);

// Writes the record as JSON (result files by name, beside the record) to
// RunRecordPath, atomically; the input's files are measured and hashed
// here, unless record.Digests still holds a file's digest (the record then
// names the digest file as "sha256_from"). The run is named by when and by
// which process it started ("run"), and each time point by the run that
// wrote it and the digest of its statistics file, so that files a later run
// replaced are told from the record's own. Throws StackError naming the
// record file.
void WriteRunRecord(const RunRecord& record);

} // namespace caryndel
