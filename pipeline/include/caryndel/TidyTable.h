#pragma once

#include <ostream>
#include <string>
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
};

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

// The column names of the tidy table, in order.
const std::vector<std::string>& TidyTableColumns();

// Writes the tidy table: a header row of plain column names, then one row
// per nucleus of every source, ordered by stack, time point and label (a
// file listed twice counts once). Throws StackError naming a statistics file
// that cannot be read or parsed.
void WriteTidyTable(std::ostream& out, std::vector<TableSource> sources);

} // namespace caryndel
