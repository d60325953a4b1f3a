// caryndel-table: one tidy CSV table (one row per nucleus) over the results
// of any number of runs, found through their run records.
#include "caryndel/AtomicFile.h"
#include "caryndel/MeasureTable.h"
#include "caryndel/TidyTable.h"

#include "KeepFreedMemory.h"
#include "MessageText.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace caryndel;

namespace {

// Statistics files (PREFIX_tNNN.csv) in directory that no record lists.
std::vector<std::string> UnlistedStatistics(const std::string& directory, const std::set<std::string>& listed)
{
    // Three or more digits, as the segmenter writes them: "a_t007.csv" and "a_t1234.csv" match,
    // "a_t07.csv" does not. The whole name must match, so "a_t007.csv.bak" is passed over.
    static const std::regex statistics(".*_t[0-9]{3,}\\.csv");
    std::vector<std::string> unlisted;
    std::error_code ec;
    // The error_code forms end the loop on a failure instead of throwing: an unreadable directory
    // only yields fewer warnings and does not stop the table.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (!std::regex_match(it->path().filename().string(), statistics))
            continue;
        std::error_code canonicalError;
        // Brought to the same form as the entries of listed, so that a relative path or a symbolic
        // link still matches. On failure both sides fall back to the path as it stands.
        const fs::path canonical = fs::weakly_canonical(it->path(), canonicalError);
        if (!listed.count(canonicalError ? it->path().string() : canonical.string()))
            unlisted.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting keeps the warnings in the same order from run to
    // run.
    std::sort(unlisted.begin(), unlisted.end());
    return unlisted;
}

struct TableOptions {
    std::vector<std::string> Paths;
    // Empty or "-" sends the table to standard output.
    std::string Output;
    std::string Summary;
    bool NoSurface = false;
};

// The options; a status to exit with when they end the program (help, a
// usage error).
std::optional<int> ParseTableOptions(int argc, char** argv, TableOptions& o)
{
    CLI::App app{"Writes one CSV table over the results of caryndel-segment, BatchCaryndel and the workflow: a "
                 "header row (stack, time_point, label, min_x ... max_z, centroid_x ... centroid_z as the box "
                 "midpoint in voxels, centroid_x_um ... centroid_z_um, voxels, volume_um3, mean_intensity, "
                 "sd_intensity; then run_id, folder, input_file, seed_method; then the measurements of each "
                 "nucleus from its labelled volume and the input's samples: true_centroid_*, surface area, "
                 "shape, neighbour distance, border contact, intensities per channel), then one row per nucleus "
                 "of every statistics file the run records (PREFIX_run.json) list, ordered by stack, time point "
                 "and label. docs/table-columns.md defines every column.",
                 "caryndel-table"};
    app.add_option("paths", o.Paths, "Result directories (every *_run.json in each and below) or run records")
        ->required()
        ->type_name("DIR|RECORD.json");
    app.add_option("-o,--output", o.Output, "The table (written once complete)")->default_str("standard output");
    app.add_option("--summary", o.Summary,
                   "Also write a table of one row per time point (nuclei, total and median volume, mean "
                   "nearest-neighbour distance, seed method, nucleus diameter)")
        ->type_name("FILE.csv");
    app.add_flag("--no-surface", o.NoSurface,
                 "Leave surface_area_um2, sphericity and solidity empty: no mesh is made, which takes most of "
                 "the table's time");
    app.footer("Exit status: 0 when the table was written; 1 when a record, statistics or labelled file cannot be "
               "read, no nucleus is found or a table cannot be written; 2 for a usage error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help or the error and returns 0 for help. Its various error codes all
        // become 2, as 1 is kept for failures of the work itself.
        return app.exit(e) == 0 ? 0 : 2;
    }
    return std::nullopt;
}

// The time points every record names, and the directories they lie in.
std::vector<TableSource> GatherSources(const std::vector<std::string>& paths, std::vector<std::string>& directories)
{
    std::vector<TableSource> sources;
    for (const std::string& path : paths) {
        std::error_code ec;
        // With ec a path that is missing or cannot be examined counts as no directory and is tried
        // as a record.
        if (fs::is_directory(path, ec)) {
            const std::vector<std::string> records = RunRecordsUnder(path);
            if (records.empty())
                throw std::runtime_error(path + ": no run records (*_run.json) in the directory or below");
            // Both the given directory and the one of each record found below it are searched for
            // unlisted files later. A record named directly adds no directory, so its neighbours
            // raise no warning.
            directories.push_back(path);
            for (const std::string& record : records) {
                const std::vector<TableSource> found = TableSourcesOfRecord(record);
                sources.insert(sources.end(), found.begin(), found.end());
                directories.push_back(fs::path(record).parent_path().string());
            }
        } else {
            const std::vector<TableSource> found = TableSourcesOfRecord(path);
            sources.insert(sources.end(), found.begin(), found.end());
        }
    }
    return sources;
}

// Leaves out what no record lists and what another run replaced, with a
// warning each; warns about folders that mix runs.
void LeaveOutOtherRuns(std::vector<TableSource>& sources, std::vector<std::string> directories)
{
    // Built before sources of other runs are taken out, so that a replaced file gets only its own
    // warning and is not also called unlisted.
    std::set<std::string> listed;
    for (const TableSource& s : sources) {
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(s.StatisticsPath, ec);
        listed.insert(ec ? s.StatisticsPath : canonical.string());
    }
    // unique drops only adjacent repeats, hence the sort. A directory with three records was added
    // at least three times and would otherwise repeat its warnings.
    std::sort(directories.begin(), directories.end());
    directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
    for (const std::string& d : directories)
        for (const std::string& file : UnlistedStatistics(d, listed))
            std::fprintf(stderr, "caryndel-table: warning: %s is listed by no run record; left out\n", file.c_str());
    for (const TableSource& s : TakeSourcesOfOtherRuns(sources))
        std::fprintf(stderr,
                     "caryndel-table: warning: %s was replaced by another run than the one %s describes (one "
                     "killed or stopped before it wrote its record: the directory mixes runs); left out\n",
                     s.StatisticsPath.c_str(), s.Record.c_str());
    // Tested after the removal, since records may list files that have all been replaced.
    if (sources.empty())
        throw std::runtime_error("the run records list no statistics file that can be used; no table written");
    // Looks at the remaining sources only, so a run whose files were all left out is not counted.
    for (const auto& [folder, runs] : FoldersOfSeveralRuns(sources)) {
        std::string names;
        for (const std::string& run : runs)
            names += (names.empty() ? "" : ", ") + run;
        std::fprintf(stderr,
                     "caryndel-table: warning: %s holds the results of %zu runs (%s) made with different "
                     "settings or of the same time points; the run_id column tells their rows apart\n",
                     folder.c_str(), runs.size(), names.c_str());
    }
}

int Table(int argc, char** argv)
{
    TableOptions o;
    if (const std::optional<int> status = ParseTableOptions(argc, argv, o))
        return *status;
    std::vector<std::string> directories;
    std::vector<TableSource> sources = GatherSources(o.Paths, directories);
    LeaveOutOtherRuns(sources, std::move(directories));

    RunColumns runColumns;
    MeasureColumns measureColumns(
        [](const std::string& warning) {
            std::fprintf(stderr, "caryndel-table: warning: %s\n", Printable(warning).c_str());
        },
        !o.NoSurface);
    // The table is built in memory first: if a file fails halfway or no nucleus turns up, neither
    // standard output nor the output file receives part of a table.
    std::ostringstream table;
    // The order of the two column sets is the order of their columns in the table: the run's
    // first, then the measurements.
    const size_t rows = WriteTidyTable(table, sources, {&runColumns, &measureColumns});
    if (rows == 0)
        throw std::runtime_error("the statistics files the run records list hold no nucleus; no table written");
    const std::string text = table.str();
    if (o.Output.empty() || o.Output == "-") {
        std::cout << text;
        // Flushing before the test brings out a write error, such as a full disk, that would
        // otherwise pass unnoticed with status 0.
        std::cout.flush();
        if (!std::cout)
            throw std::runtime_error("cannot write the table to standard output");
    } else {
        WriteFileAtomically(o.Output, [&text](std::ostream& out) { out << text; });
    }
    // Must follow WriteTidyTable, which runs with measureColumns and so precedes the reading of
    // its summaries. If this file fails the status is 1, although the main table is already in
    // place.
    if (!o.Summary.empty())
        WriteFileAtomically(
            o.Summary, [&measureColumns](std::ostream& out) { WriteSummaryTable(out, measureColumns.Summaries()); });
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    KeepFreedMemory();
    // Every std::exception from the work ends here as one message and status 1; usage errors have
    // already returned 2 through Table.
    try {
        return Table(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caryndel-table: %s\n", Printable(e.what()).c_str());
        return 1;
    }
}
