/*
 * Turns the per-object statistics files named by JSON run records into one comma-separated table
 * with a row per object. A run record is read into one source per time point that has a statistics
 * file; the sources are then sorted, stripped of repeated paths and streamed out row by row
 * beneath a single heading. Callers can add columns through objects that are told of each source
 * before its rows and then asked for cells by label. Further functions find records in
 * directories, set aside sources whose file no longer matches its recorded digest, and report
 * folders that mix runs. Input that cannot be used raises StackError with the path.
 */
#include "caryndel/TidyTable.h"

#include "caryndel/RunRecord.h"
#include "caryndel/StackError.h"
#include "caryndel/StackReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <locale>
#include <map>
#include <set>
#include <sstream>

namespace caryndel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Columns of a statistics file's object rows, as they are used here.
enum StatisticsColumn {
    // The values are positions in a row split at commas, so their order must follow the file's.
    // Volume is index 14; indexes 15 to 18 have no name here because nothing reads them, yet a row
    // must still have all 19 fields.
    Label = 0,
    MinX,
    MinY,
    MinZ,
    MaxX,
    MaxY,
    MaxZ,
    ZSlices,
    CentroidX,
    CentroidY,
    CentroidZ,
    Voxels,
    Mean,
    StDev,
    Volume,
    StatisticsColumns = 19
};

// Quotes have no special meaning here. Empty fields are kept, so "a,,b" gives three fields, "a,"
// gives two, and an empty line gives one empty field; the result therefore has at least one
// element.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

double ParseNumber(const std::string& text, const std::string& path, const std::string& what)
{
    std::istringstream s(text);
    // The classic locale fixes the decimal point as ".", whatever locale the process has set.
    s.imbue(std::locale::classic());
    double value = 0.0;
    // Both halves are needed: the first refuses text with no leading number, the second refuses
    // leftovers. " 1.5 " passes, "1.5x" and "" throw.
    if (!(s >> value) || !(s >> std::ws).eof())
        throw StackError(path, what + ": \"" + text + "\" is not a number");
    return value;
}

// Quotes a field only when a comma, quote or line break would otherwise split it or end the row.
// Inner quotes are doubled: a"b becomes "a""b".
std::string Quoted(const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string q = "\"";
    for (char c : field)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string Micrometres(const std::string& voxels, double spacing, const std::string& path)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    // Fixed notation keeps six decimals and avoids exponents: "12.5" voxels at a spacing of 0.2
    // gives "2.500000".
    s << std::fixed << std::setprecision(6) << ParseNumber(voxels, path, "centroid") * spacing;
    return s.str();
}

// One line of a statistics file's header: the pixel sizes it gives; true at
// the object table's heading.
bool ReadHeaderLine(const std::vector<std::string>& fields, const std::string& path, double& xy, double& z)
{
    // A pixel size sits in the third field of a three-field line. Other header lines leave xy and
    // z as they were, so the caller's starting values show whether a size was ever found.
    if (fields.size() == 3 && fields[0] == "Pixel Size (xy)")
        xy = ParseNumber(fields[2], path, "Pixel Size (xy)");
    else if (fields.size() == 3 && fields[0] == "Pixel Size (z)")
        z = ParseNumber(fields[2], path, "Pixel Size (z)");
    return !fields.empty() && fields[0] == "3D id";
}

// One object row of a statistics file as a table row after prefix.
void WriteObjectRow(std::ostream& out, const std::string& prefix, const std::vector<std::string>& fields, double xy,
                    double z, const std::string& path, const std::vector<ExtraColumns*>& more)
{
    out << prefix;
    // The order written from here to the end of the fixed cells must match TidyTableColumns().
    // ZSlices is left out, and further down volume comes before mean and standard deviation,
    // unlike in the statistics file.
    for (const int c : {Label, MinX, MinY, MinZ, MaxX, MaxY, MaxZ, CentroidX, CentroidY, CentroidZ})
        out << fields[static_cast<size_t>(c)] << ',';
    out << Micrometres(fields[CentroidX], xy, path) << ',' << Micrometres(fields[CentroidY], xy, path) << ','
        << Micrometres(fields[CentroidZ], z, path) << ',';
    out << fields[Voxels] << ',' << fields[Volume] << ',' << fields[Mean] << ',' << fields[StDev];
    if (!more.empty()) {
        // The label is parsed only if extra columns need it as a key. Their cells go out
        // unchanged, so each Cells() result must already be quoted and hold as many fields as its
        // Names() announced.
        const int label = static_cast<int>(ParseNumber(fields[Label], path, "label"));
        for (const ExtraColumns* m : more)
            out << ',' << m->Cells(label);
    }
    out << '\n';
}

// Appends the rows of one statistics file; returns their number.
size_t WriteRows(std::ostream& out, const TableSource& source, const std::vector<ExtraColumns*>& more)
{
    // Begin must precede the first Cells call for this source, since the extra columns may prepare
    // their cells from it.
    for (ExtraColumns* m : more)
        m->Begin(source);
    size_t rows = 0;
    const std::string& path = source.StatisticsPath;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw StackError(path, "cannot open the statistics file");
    // Negative sizes mean "not read yet"; the check after the loop relies on that.
    double xy = -1.0, z = -1.0;
    bool inObjects = false;
    std::string line;
    int lineNumber = 0;
    const std::string prefix = Quoted(source.Stack) + "," + std::to_string(source.TimePoint) + ",";
    while (std::getline(in, line)) {
        ++lineNumber;
        // The file is opened in binary mode, so the carriage return of a CRLF ending is still
        // there and would otherwise stick to the last field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> fields = Split(line);
        // Lines go to the header reader until it meets the object heading; that heading itself is
        // consumed here too and never becomes a row.
        if (!inObjects) {
            inObjects = ReadHeaderLine(fields, path, xy, z);
            continue;
        }
        if (line.empty())
            continue;
        // The exact count is checked before WriteObjectRow indexes the fields by column number
        // without bounds checks.
        if (fields.size() != StatisticsColumns)
            throw StackError(path, "line " + std::to_string(lineNumber) + ": " + std::to_string(fields.size()) +
                                       " fields where an object row has " + std::to_string(StatisticsColumns));
        WriteObjectRow(out, prefix, fields, xy, z, path, more);
        ++rows;
    }
    if (!inObjects)
        throw StackError(path, "no object table (\"3D id,...\") in the statistics file");
    if (xy < 0.0 || z < 0.0)
        throw StackError(path, "the statistics file gives no pixel size");
    return rows;
}

// The value of a record's parameter, given as a value or as {"value": ...}.
const Json* ParameterValue(const Json& record, const char* key)
{
    // Returns null when the parameters, the key or an object's "value" is missing. Otherwise the
    // pointer leads into record, so it is valid only while record lives unchanged.
    const auto parameters = record.find("parameters");
    if (parameters == record.end() || !parameters->is_object())
        return nullptr;
    const auto entry = parameters->find(key);
    if (entry == parameters->end())
        return nullptr;
    if (entry->is_object()) {
        const auto value = entry->find("value");
        return value == entry->end() ? nullptr : &*value;
    }
    return &*entry;
}

std::string ParameterOrigin(const Json& record, const char* key)
{
    // Called once ParameterValue has found the same key, so "parameters" exists; at() would throw
    // otherwise. A bare value carries no origin and counts as "default".
    const Json& parameters = record.at("parameters");
    const auto entry = parameters.find(key);
    if (entry != parameters.end() && entry->is_object() && entry->contains("origin"))
        return entry->at("origin").get<std::string>();
    return "default";
}

std::string NumberText(const Json& number)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << number.get<double>();
    return s.str();
}

bool EndsWith(const std::string& name, const std::string& end)
{
    // The strict ">" demands at least one character before the ending, so a file named just
    // "_run.json" does not match.
    return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// What every time point of a record shares: the stack, the run's settings,
// seed method, nucleus diameter and voxel size.
TableSource CommonSourceOf(const std::string& recordPath, const Json& record)
{
    TableSource common;
    common.InputPath = record.at("input").at("path").get<std::string>();
    common.Stack = StackBaseName(common.InputPath);
    common.Record = recordPath;
    common.Variant = record.value("engine_variant", std::string());
    Json settings = Json::object();
    // A named copy, because items() refers to the object it walks and a temporary would be gone
    // before the loop ran.
    const Json parameters = record.value("parameters", Json::object());
    for (const auto& [key, entry] : parameters.items())
        settings[key] = entry.is_object() && entry.contains("value") ? entry.at("value") : entry;
    // Settings is a text made for comparison. Bare values and {"value": ...} entries are reduced
    // to the same form, and the JSON library keeps object keys sorted, so equal settings give
    // equal text whatever their order or origin in the record.
    common.Settings = common.Variant + " " + settings.dump();
    const Json* seeds = ParameterValue(record, "Seeds");
    // A record that names no seed method counts as erosion, which also leaves the diameter fields
    // unset below.
    common.SeedMethod = seeds != nullptr && seeds->is_string() ? seeds->get<std::string>() : "erosion";
    const Json* diameter = ParameterValue(record, "NucleusDiameter");
    if (common.SeedMethod != "shape") {
        // Erosion seeds use no nucleus diameter.
    } else if (diameter != nullptr && diameter->is_number()) {
        common.NucleusDiameter = NumberText(*diameter);
        common.DiameterOrigin = ParameterOrigin(record, "NucleusDiameter");
    } else if (diameter != nullptr) {
        // A diameter that is present but not a number is shown as "auto"; SourceOfEntry replaces
        // it when the time point holds its own value.
        common.NucleusDiameter = "auto";
    }
    const Json voxelSize = record.value("voxel_size", Json::object());
    if (voxelSize.contains("XYSpacing") && voxelSize.contains("ZSpacing")) {
        common.XYSpacing = voxelSize.at("XYSpacing").at("value").get<double>();
        common.ZSpacing = voxelSize.at("ZSpacing").at("value").get<double>();
    }
    return common;
}

// One time point of a record's results; its StatisticsPath stays empty when
// it wrote no statistics file.
TableSource SourceOfEntry(const TableSource& common, const Json& record, const Json& entry, const fs::path& directory)
{
    TableSource source = common;
    source.TimePoint = entry.at("time_point").get<int>();
    source.Sha256 = entry.value("statistics_sha256", std::string());
    // A time point's own run wins over the record's, so one record can hold results of several
    // runs.
    source.Run = entry.value("run", record.value("run", std::string()));
    source.Nuclei = entry.value("nuclei", 0);
    if (entry.contains("nucleus_diameter")) {
        source.NucleusDiameter = NumberText(entry.at("nucleus_diameter").at("value"));
        source.DiameterOrigin = "estimated";
    }
    std::string tif;
    for (const Json& file : entry.at("files")) {
        const std::string name = file.get<std::string>();
        if (EndsWith(name, ".csv"))
            source.StatisticsPath = (directory / name).string();
        else if (EndsWith(name, ".ics"))
            source.LabelsPath = (directory / name).string();
        else if (EndsWith(name, ".tif"))
            tif = (directory / name).string();
    }
    // The .ics labels are preferred; the .tif serves only when there are none, regardless of the
    // order in which the files are listed.
    if (source.LabelsPath.empty())
        source.LabelsPath = tif;
    return source;
}

} // namespace

// File names in a record are resolved against the record's own folder. Time points without a
// statistics file are dropped, and a missing required key or a wrong type anywhere fails the whole
// record, as no partial list is returned.
std::vector<TableSource> TableSourcesOfRecord(const std::string& recordPath)
{
    std::ifstream in(recordPath, std::ios::binary);
    if (!in)
        throw StackError(recordPath, "cannot open the run record");
    std::vector<TableSource> sources;
    try {
        const Json record = Json::parse(in);
        const TableSource common = CommonSourceOf(recordPath, record);
        const fs::path directory = fs::path(recordPath).parent_path();
        for (const Json& entry : record.at("results")) {
            if (!entry.contains("files"))
                continue; // a time point that failed
            TableSource source = SourceOfEntry(common, record, entry, directory);
            if (!source.StatisticsPath.empty())
                sources.push_back(std::move(source));
        }
    } catch (const Json::exception& e) {
        throw StackError(recordPath, std::string("not a run record: ") + e.what());
    }
    return sources;
}

// Splits the list in two: sources whose file digest differs from the recorded one are returned,
// the rest stay in sources. Without a recorded digest, or if the file cannot be read, a source
// stays, and a missing file then surfaces as an error when its rows are written.
std::vector<TableSource> TakeSourcesOfOtherRuns(std::vector<TableSource>& sources)
{
    std::vector<TableSource> others, kept;
    for (TableSource& s : sources) {
        bool other = false;
        if (!s.Sha256.empty()) {
            try {
                other = FileSha256(s.StatisticsPath) != s.Sha256;
            } catch (const StackError&) {
            }
        }
        (other ? others : kept).push_back(std::move(s));
    }
    sources = std::move(kept);
    return others;
}

std::vector<std::string> RunRecordsIn(const std::string& directory)
{
    std::vector<std::string> records;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 9 && name.compare(name.size() - 9, 9, "_run.json") == 0 && it->is_regular_file())
            records.push_back(it->path().string());
    }
    if (ec)
        throw StackError(directory, "cannot list the directory: " + ec.message());
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(records.begin(), records.end());
    return records;
}

std::vector<std::string> RunRecordsUnder(const std::string& directory)
{
    std::vector<std::string> records;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(directory, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        // Errors in asking an entry's type go to a separate code, so they skip that entry and do
        // not end the walk as an error in ec would.
        std::error_code typeError;
        const std::string name = it->path().filename().string();
        if (name.front() == '.' && it->is_directory(typeError))
            it.disable_recursion_pending(); // the workflow's jobs at work, digests, planning
        else if (EndsWith(name, "_run.json") && it->is_regular_file(typeError))
            records.push_back(it->path().string());
    }
    if (ec)
        throw StackError(directory, "cannot list the directory: " + ec.message());
    std::sort(records.begin(), records.end());
    return records;
}

std::string CsvField(const std::string& field)
{
    return Quoted(field);
}

std::vector<std::string> RunColumns::Names() const
{
    return {"run_id", "folder", "input_file", "seed_method"};
}

void RunColumns::Begin(const TableSource& source)
{
    std::error_code ec;
    // The absolute, normalised form makes one folder read the same however the record path was
    // given; if it cannot be formed, the path is used as given.
    const fs::path folder = fs::absolute(fs::path(source.Record).parent_path(), ec).lexically_normal();
    std::string folderText = ec ? fs::path(source.Record).parent_path().string() : folder.string();
    // Normalising can leave a trailing slash, which is cut; the length test keeps the root "/"
    // intact.
    if (folderText.size() > 1 && folderText.back() == '/')
        folderText.pop_back();
    // The cells are built once per source, in the order of Names(), and Cells then returns them
    // for every label.
    cells_ = Quoted(source.Run) + "," + Quoted(folderText) + "," + Quoted(source.InputPath) + "," +
             Quoted(source.SeedMethod);
}

std::string RunColumns::Cells(int) const
{
    return cells_;
}

// A folder is reported if its sources differ in settings, or if one time point of a stack comes
// from more than one run. Runs that cover different time points with equal settings are not: run A
// for time point 1 and run B for time point 2 pass.
std::vector<std::pair<std::string, std::vector<std::string>>> FoldersOfSeveralRuns(
    const std::vector<TableSource>& sources)
{
    struct Folder {
        std::set<std::string> Runs, Settings;
        std::map<std::pair<std::string, int>, std::set<std::string>> RunsOfTimePoint;
    };
    std::map<std::string, Folder> folders;
    for (const TableSource& s : sources) {
        Folder& f = folders[fs::path(s.Record).parent_path().string()];
        f.Runs.insert(s.Run);
        f.Settings.insert(s.Settings);
        f.RunsOfTimePoint[{s.Stack, s.TimePoint}].insert(s.Run);
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> several;
    for (const auto& [folder, f] : folders) {
        bool mixed = f.Settings.size() > 1;
        for (const auto& [timePoint, runs] : f.RunsOfTimePoint)
            mixed = mixed || runs.size() > 1;
        if (mixed)
            several.emplace_back(folder, std::vector<std::string>(f.Runs.begin(), f.Runs.end()));
    }
    return several;
}

const std::vector<std::string>& TidyTableColumns()
{
    static const std::vector<std::string> columns{
        "stack",         "time_point", "label",      "min_x",          "min_y",       "min_z",         "max_x",
        "max_y",         "max_z",      "centroid_x", "centroid_y",     "centroid_z",  "centroid_x_um", "centroid_y_um",
        "centroid_z_um", "voxels",     "volume_um3", "mean_intensity", "sd_intensity"};
    return columns;
}

size_t WriteTidyTable(std::ostream& out, std::vector<TableSource> sources, const std::vector<ExtraColumns*>& more)
{
    // Canonical paths let the same file reached through two spellings or a symbolic link compare
    // equal below; where that fails, the path stays as it was.
    for (TableSource& s : sources) {
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(s.StatisticsPath, ec);
        if (!ec)
            s.StatisticsPath = canonical.string();
    }
    std::sort(sources.begin(), sources.end(), [](const TableSource& a, const TableSource& b) {
        return std::tie(a.Stack, a.TimePoint, a.StatisticsPath) < std::tie(b.Stack, b.TimePoint, b.StatisticsPath);
    });
    // std::unique compares neighbours only, so it has to follow the sort. Without it, a file named
    // by two records would have its objects in the table twice.
    sources.erase(
        std::unique(sources.begin(), sources.end(),
                    [](const TableSource& a, const TableSource& b) { return a.StatisticsPath == b.StatisticsPath; }),
        sources.end());
    std::vector<std::string> columns = TidyTableColumns();
    for (const ExtraColumns* m : more)
        for (const std::string& name : m->Names())
            columns.push_back(name);
    for (size_t i = 0; i < columns.size(); ++i)
        out << columns[i] << (i + 1 < columns.size() ? ',' : '\n');
    size_t rows = 0;
    for (const TableSource& s : sources)
        rows += WriteRows(out, s, more);
    return rows;
}

} // namespace caryndel
