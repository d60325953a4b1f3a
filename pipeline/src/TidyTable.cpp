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
#include <sstream>

namespace caryndel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Columns of a statistics file's object rows, as they are used here.
enum StatisticsColumn {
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
    s.imbue(std::locale::classic());
    double value = 0.0;
    if (!(s >> value) || !(s >> std::ws).eof())
        throw StackError(path, what + ": \"" + text + "\" is not a number");
    return value;
}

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
    s << std::fixed << std::setprecision(6) << ParseNumber(voxels, path, "centroid") * spacing;
    return s.str();
}

// Appends the rows of one statistics file.
void WriteRows(std::ostream& out, const TableSource& source)
{
    const std::string& path = source.StatisticsPath;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw StackError(path, "cannot open the statistics file");
    double xy = -1.0, z = -1.0;
    bool inObjects = false;
    std::string line;
    int lineNumber = 0;
    const std::string prefix = Quoted(source.Stack) + "," + std::to_string(source.TimePoint) + ",";
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> fields = Split(line);
        if (!inObjects) {
            if (fields.size() == 3 && fields[0] == "Pixel Size (xy)")
                xy = ParseNumber(fields[2], path, "Pixel Size (xy)");
            else if (fields.size() == 3 && fields[0] == "Pixel Size (z)")
                z = ParseNumber(fields[2], path, "Pixel Size (z)");
            else if (!fields.empty() && fields[0] == "3D id")
                inObjects = true;
            continue;
        }
        if (line.empty())
            continue;
        if (fields.size() != StatisticsColumns)
            throw StackError(path, "line " + std::to_string(lineNumber) + ": " + std::to_string(fields.size()) +
                                       " fields where an object row has " + std::to_string(StatisticsColumns));
        out << prefix;
        for (const int c : {Label, MinX, MinY, MinZ, MaxX, MaxY, MaxZ, CentroidX, CentroidY, CentroidZ})
            out << fields[static_cast<size_t>(c)] << ',';
        out << Micrometres(fields[CentroidX], xy, path) << ',' << Micrometres(fields[CentroidY], xy, path) << ','
            << Micrometres(fields[CentroidZ], z, path) << ',';
        out << fields[Voxels] << ',' << fields[Volume] << ',' << fields[Mean] << ',' << fields[StDev] << '\n';
    }
    if (!inObjects)
        throw StackError(path, "no object table (\"3D id,...\") in the statistics file");
    if (xy < 0.0 || z < 0.0)
        throw StackError(path, "the statistics file gives no pixel size");
}

} // namespace

std::vector<TableSource> TableSourcesOfRecord(const std::string& recordPath)
{
    std::ifstream in(recordPath, std::ios::binary);
    if (!in)
        throw StackError(recordPath, "cannot open the run record");
    std::vector<TableSource> sources;
    try {
        const Json record = Json::parse(in);
        const std::string stack = StackBaseName(record.at("input").at("path").get<std::string>());
        const fs::path directory = fs::path(recordPath).parent_path();
        for (const Json& entry : record.at("results")) {
            if (!entry.contains("files"))
                continue; // a time point that failed
            for (const Json& file : entry.at("files")) {
                const std::string name = file.get<std::string>();
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
                    sources.push_back({stack, entry.at("time_point").get<int>(), (directory / name).string(),
                                       entry.value("statistics_sha256", std::string()), recordPath});
            }
        }
    } catch (const Json::exception& e) {
        throw StackError(recordPath, std::string("not a run record: ") + e.what());
    }
    return sources;
}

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
    std::sort(records.begin(), records.end());
    return records;
}

const std::vector<std::string>& TidyTableColumns()
{
    static const std::vector<std::string> columns{
        "stack",         "time_point", "label",      "min_x",          "min_y",       "min_z",         "max_x",
        "max_y",         "max_z",      "centroid_x", "centroid_y",     "centroid_z",  "centroid_x_um", "centroid_y_um",
        "centroid_z_um", "voxels",     "volume_um3", "mean_intensity", "sd_intensity"};
    return columns;
}

void WriteTidyTable(std::ostream& out, std::vector<TableSource> sources)
{
    for (TableSource& s : sources) {
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(s.StatisticsPath, ec);
        if (!ec)
            s.StatisticsPath = canonical.string();
    }
    std::sort(sources.begin(), sources.end(), [](const TableSource& a, const TableSource& b) {
        return std::tie(a.Stack, a.TimePoint, a.StatisticsPath) < std::tie(b.Stack, b.TimePoint, b.StatisticsPath);
    });
    sources.erase(
        std::unique(sources.begin(), sources.end(),
                    [](const TableSource& a, const TableSource& b) { return a.StatisticsPath == b.StatisticsPath; }),
        sources.end());
    const std::vector<std::string>& columns = TidyTableColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        out << columns[i] << (i + 1 < columns.size() ? ',' : '\n');
    for (const TableSource& s : sources)
        WriteRows(out, s);
}

} // namespace caryndel
