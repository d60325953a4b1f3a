#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace caryndel {

// One statistics file of a run: the stack (its name without extension) and
// time point it belongs to.
struct TableSource {
    std::string Stack;
    int TimePoint = 0;
    std::string StatisticsPath;
    std::string Sha256; // of the file the record's run wrote; empty: the record gives none
    std::string Record; // the run record listing it
    // What the record says of the run and the time point (empty or 0 where
    // a caller made the source by hand).
    std::string Run; // the run that wrote the time point's files
    std::string InputPath;
    std::string Variant; // "interactive" or "batch"
    std::string SeedMethod; // "erosion" or "shape"
    std::string NucleusDiameter; // um as the record gives it, or "auto"; empty for erosion seeds
    std::string DiameterOrigin; // the parameter's origin, or "estimated"
    std::string LabelsPath; // the labelled volume (.ics, else .tif); empty: none written
    std::string Settings; // the engine variant and parameter values, as one text to compare
    int Nuclei = 0;
    double XYSpacing = 0.0, ZSpacing = 0.0; // um
};

// Columns a caller adds after the table's own. Begin is called once per
// source before its rows, Cells once per row: the row's cells for Names(),
// joined by commas (already quoted where needed).
class ExtraColumns {
public:
    virtual ~ExtraColumns() = default;
    virtual std::vector<std::string> Names() const = 0;
    virtual void Begin(const TableSource& source) = 0;
    virtual std::string Cells(int label) const = 0;
};

// The columns that keep runs apart: run_id, folder (the record's
// directory), input_file (the input's absolute path) and seed_method.
class RunColumns : public ExtraColumns {
public:
    std::vector<std::string> Names() const override;
    void Begin(const TableSource& source) override;
    std::string Cells(int label) const override;

private:
    std::string cells_;
};

// A field of a CSV row, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& field);

// The folders (records' directories) whose sources come from runs that do
// not belong together: runs with other settings (engine variant or
// parameters), or two runs that both wrote one stack's time point. Each
// with the names of its runs, sorted. Many runs of one setting over
// different time points (the workflow's jobs) belong together.
std::vector<std::pair<std::string, std::vector<std::string>>> FoldersOfSeveralRuns(
    const std::vector<TableSource>& sources);

// The sources whose statistics file is no longer the one their record's run
// wrote (a later run, killed or stopped before it wrote its record, replaced
// it); they are removed from sources. A file that cannot be read is left for
// the table to report.
std::vector<TableSource> TakeSourcesOfOtherRuns(std::vector<TableSource>& sources);

// The statistics files the run record at recordPath lists, beside it.
// Throws StackError naming the record when it cannot be read or lacks what a
// record holds.
std::vector<TableSource> TableSourcesOfRecord(const std::string& recordPath);

// The run records (*_run.json) in directory, sorted by name.
std::vector<std::string> RunRecordsIn(const std::string& directory);

// The run records in directory and every folder below it (links to folders
// not followed, hidden folders such as the workflow's .jobs left out), sorted
// by path.
std::vector<std::string> RunRecordsUnder(const std::string& directory);

// The column names of the tidy table, in order.
const std::vector<std::string>& TidyTableColumns();

// Writes the tidy table: a header row of plain column names (TidyTableColumns,
// then those of each of more), then one row per nucleus of every source,
// ordered by stack, time point and label (a file listed twice counts once).
// Returns the number of rows. Throws StackError naming a statistics file
// that cannot be read or parsed.
size_t WriteTidyTable(std::ostream& out, std::vector<TableSource> sources, const std::vector<ExtraColumns*>& more = {});

} // namespace caryndel
