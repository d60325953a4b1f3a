/*
 * Writes the JSON record of a segmentation run and reads the same format back as a parameter file.
 * ParameterFields is the table both directions share: it gives each parameter's key, member, range
 * and option, and std::visit on the member pointer picks the conversion for its type.
 * WriteRunRecord gathers program, parameters, input digests and results into one ordered document
 * and writes it atomically; ReadParameterFile checks every key and value and reports a problem as
 * a StackError naming the file. SHA-256 digests tie a record to its input and statistics files,
 * and a digest file can spare hashing large inputs again.
 */
#include "caryndel/RunRecord.h"

#include "caryndel/AtomicFile.h"
#include "caryndel/StackError.h"
#include "caryndel/StackReader.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace caryndel {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The two words are also the ones ReadRunChoices accepts, so a change here needs the same change
// there.
const char* VariantName(ProgramVariant variant)
{
    return variant == ProgramVariant::Batch ? "batch" : "interactive";
}

// A path that ends in a slash has no file name and gives an empty string.
std::string FileNameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// Records name files absolutely: a relative path means nothing away from
// the directory the run started in.
std::string AbsoluteText(const std::string& path)
{
    // With the error code the call does not throw; if the path cannot be made absolute it is
    // recorded as given. Normalizing is textual: "/data/run/../a.ics" becomes "/data/a.ics"
    // without looking at links. Digest files are keyed with the same function, so both sides spell
    // a path alike.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// Splits the time into whole seconds for the calendar and the remaining milliseconds: 1500 ms
// after the epoch ends in "00:00:01.500Z". The fixed width makes the texts sort in time order.
std::string UtcText(std::chrono::system_clock::time_point when)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    // tm counts years from 1900 and months from 0, hence the two additions below. gmtime_r fills
    // this local struct instead of a shared static one.
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

// Callers need to list only the parameters that were set; a key that is absent counts as
// "default".
std::string OriginOf(const ParameterOrigins& origins, const std::string& key)
{
    const auto it = origins.find(key);
    return it == origins.end() ? "default" : it->second;
}

// Gives the value in a form Assign takes back: the seed method as its name, an automatic diameter
// as "auto", the rest as numbers. The lambda's return type is spelled out because its branches
// yield different types.
OrderedJson ValueOf(const SegmentationParameters& p, const ParameterField& field)
{
    return std::visit(
        [&p, &field](auto member) -> OrderedJson {
            if constexpr (std::is_same_v<decltype(member), SeedMethod SegmentationParameters::*>)
                return SeedMethodName(p.*member);
            else if constexpr (std::is_same_v<decltype(member), double SegmentationParameters::*>)
                return field.IsAuto(p.*member) ? OrderedJson("auto") : OrderedJson(p.*member);
            else
                return p.*member;
        },
        field.Member);
}

// The names the record's sections have; a parameter file may hold them all,
// only "parameters" is read back.
const std::set<std::string>& RecordSections()
{
    // Must hold every top-level key WriteRunRecord writes. A section missing from this list would
    // make ReadParameterFile reject the program's own records as having an unknown key.
    static const std::set<std::string> sections{
        "program",   "engine_variant", "parameters", "voxel_size", "input",   "time_points", "channel",     "threads",
        "base_name", "frame_offset",   "started",    "finished",   "results", "run",         "interrupted", "output"};
    return sections;
}

// Wording for error messages, to follow "found". What remains after the other tests is a number,
// since parsed JSON text has no further types.
std::string TypeName(const Json& value)
{
    if (value.is_string())
        return "a string";
    if (value.is_boolean())
        return "true or false";
    if (value.is_null())
        return "null";
    if (value.is_array())
        return "a list";
    if (value.is_object())
        return "an object";
    return "a number";
}

// The classic locale keeps the decimal point a point in messages, whatever locale the program runs
// in.
std::string NumberText(double value)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << value;
    return s.str();
}

std::string Lowercase(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so a char above 127 has to
    // pass through unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Throws std::invalid_argument when v is not a number the field takes.
void CheckRange(const ParameterField& field, double v)
{
    // Voxel sizes have no bounds in the table and need only be positive. Other limits are
    // inclusive: for DeltakCD, 3 passes and 3.5 is refused with "3.5 is outside -2 ... 3". The
    // finite test comes first because comparisons with NaN are false and would let it through.
    if (!std::isfinite(v) || (field.IsVoxelSize() ? !(v > 0.0) : (v < field.Min || v > field.Max)))
        throw std::invalid_argument(NumberText(v) + " is outside " +
                                    (field.IsVoxelSize() ? std::string("the positive numbers")
                                                         : NumberText(field.Min) + " ... " + NumberText(field.Max)));
}

// Letter case is ignored, so "Shape" is taken as well; the message repeats the text as the file
// spells it.
SeedMethod SeedMethodValue(const Json& value)
{
    if (!value.is_string())
        throw std::invalid_argument("expected \"erosion\" or \"shape\", found " + TypeName(value));
    const std::string text = Lowercase(value.get<std::string>());
    if (text != "erosion" && text != "shape")
        throw std::invalid_argument("expected \"erosion\" or \"shape\", found \"" + value.get<std::string>() + "\"");
    return text == "shape" ? SeedMethod::Shape : SeedMethod::Erosion;
}

// Goes by how the number is written: 3 is accepted, while 3.0 is parsed as a decimal and refused.
int WholeValue(const ParameterField& field, const Json& value)
{
    if (!value.is_number_integer())
        throw std::invalid_argument("expected a whole number, found " +
                                    (value.is_number() ? value.dump() : TypeName(value)));
    // The range is checked on the double before the cast, so an integer too large for int is
    // reported as out of range and not cut down to some other value.
    const double v = value.get<double>();
    CheckRange(field, v);
    return static_cast<int>(v);
}

// Takes whole numbers as well as decimals. The word "auto" is understood only for a field that
// allows it, and then skips the range check, since it stands for a marker and not a diameter.
double DecimalValue(const ParameterField& field, const Json& value)
{
    const char* expected = field.AllowsAuto ? "expected a number or \"auto\"" : "expected a number";
    if (field.AllowsAuto && value.is_string()) {
        if (Lowercase(value.get<std::string>()) != "auto")
            throw std::invalid_argument(std::string(expected) + ", found \"" + value.get<std::string>() + "\"");
        return AutoNucleusDiameter;
    }
    if (!value.is_number())
        throw std::invalid_argument(std::string(expected) + ", found " + TypeName(value));
    const double v = value.get<double>();
    CheckRange(field, v);
    return v;
}

// Sets field of values from value; throws std::invalid_argument with the
// problem (the caller names the key).
void Assign(const ParameterField& field, const Json& value, SegmentationParameters& values)
{
    // The member pointer's type decides which reader runs. A parameter of a new type needs a
    // branch here, in ValueOf and in ChangedParameterText, because the last branch takes whatever
    // is left.
    std::visit(
        [&](auto member) {
            using Member = decltype(member);
            if constexpr (std::is_same_v<Member, SeedMethod SegmentationParameters::*>)
                values.*member = SeedMethodValue(value);
            else if constexpr (std::is_same_v<Member, int SegmentationParameters::*>)
                values.*member = WholeValue(field, value);
            else
                values.*member = DecimalValue(field, value);
        },
        field.Member);
}

// The key must match exactly, letter case included. The pointer refers to the static table and
// stays valid for the whole program; null means an unknown key.
const ParameterField* FieldOf(const std::string& key)
{
    for (const ParameterField& field : ParameterFields())
        if (key == field.Key)
            return &field;
    return nullptr;
}

// The JSON document in the file; kind names the file in the message when it
// cannot be opened.
// Far beyond a run record of thousands of time points; parsed, a file takes
// some forty times its size in memory.
constexpr uintmax_t MaxJsonFileBytes = uintmax_t{16} << 20;

// Reports each failure as a StackError with the file's path. File type and size are checked before
// parsing, so a pipe is not opened and waited on, nor a huge file expanded in memory.
Json ReadJsonFile(const std::string& path, const char* kind)
{
    // Zeroed, so that the size test below sees 0 if stat fails; a missing file is then reported by
    // the failed open.
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw StackError(path, std::string("the ") + kind + " is not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw StackError(path, std::string("cannot open the ") + kind);
    // The limit is 16 << 20 = 16777216 bytes; shifting it back by 20 prints 16 MiB.
    if (static_cast<uintmax_t>(status.st_size) > MaxJsonFileBytes)
        throw StackError(path, std::string("the ") + kind + " is " + std::to_string(status.st_size) +
                                   " bytes long, more than a " + kind + " can be (" +
                                   std::to_string(MaxJsonFileBytes >> 20) + " MiB)");
    try {
        // parse_error derives from Json::exception, so its handler has to come first.
        return Json::parse(in);
    } catch (const Json::parse_error& e) {
        throw StackError(path, std::string("not a JSON file: ") + e.what());
    } catch (const Json::exception& e) { // a number beyond double's range
        throw StackError(path, std::string("cannot be read: ") + e.what());
    }
}

// Lists each input file with size and digest. A digest from the digest file is reused only when
// size and modification time both still match, and the entry then names its source in
// "sha256_from"; otherwise the file is hashed now, which reads it completely.
OrderedJson InputFilesJson(const RunRecord& record)
{
    OrderedJson files = OrderedJson::array();
    for (const std::string& path : StackInputFiles(record.InputPath, record.Header)) {
        struct stat st { };
        if (::stat(path.c_str(), &st) != 0)
            throw StackError(path, std::string("cannot measure the input file: ") + std::strerror(errno));
        const auto bytes = static_cast<uintmax_t>(st.st_size);
        // Seconds and nanoseconds in one integer, the unit of "mtime_ns" in a digest file: 12 s
        // and 5 ns give 12000000005.
        const long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        const std::string absolute = AbsoluteText(path);
        const auto known = record.Digests.Files.find(absolute);
        if (known != record.Digests.Files.end() && known->second.Bytes == bytes && known->second.ModifiedNs == modified)
            files.push_back({{"path", absolute},
                             {"bytes", bytes},
                             {"sha256", known->second.Sha256},
                             {"sha256_from", record.Digests.Path}});
        else
            files.push_back({{"path", absolute}, {"bytes", bytes}, {"sha256", FileSha256(path)}});
    }
    return files;
}

bool IsStatisticsFile(const std::string& name)
{
    // The size test demands a name before the extension, so ".csv" alone does not count.
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0;
}

// One entry per requested time point, in the order of the request. It reads the statistics files
// back from disk, so the time points' files must be in place before the record is written.
OrderedJson ResultsJson(const RunRecord& record, const std::string& run)
{
    OrderedJson results = OrderedJson::array();
    for (const int t : record.TimePoints) {
        OrderedJson entry{{"time_point", t}};
        const auto failure = std::find_if(record.Failures.begin(), record.Failures.end(),
                                          [t](const TimePointFailure& f) { return f.TimePoint == t; });
        const auto outcome = std::find_if(record.Outcomes.begin(), record.Outcomes.end(),
                                          [t](const TimePointOutcome& o) { return o.TimePoint == t; });
        // A failure takes precedence over an outcome for the same time point. It has no outcome to
        // take the file number from, so the number is worked out: time point 3 with offset 10 is
        // number 13.
        if (failure != record.Failures.end()) {
            entry["number"] = t + record.FrameOffset;
            entry["failed"] = failure->Error;
        } else if (outcome != record.Outcomes.end()) {
            const TimePointOutcome& o = *outcome;
            entry["number"] = o.Number;
            entry["nuclei"] = o.Nuclei;
            entry["run"] = run;
            // Of the names OutputFileNames makes, one ends in .csv, so at most one digest is set.
            // It lets a reader of the record notice that another run has replaced the statistics
            // since.
            for (const std::string& path : o.Written)
                if (IsStatisticsFile(path))
                    entry["statistics_sha256"] = FileSha256(path);

            OrderedJson files = OrderedJson::array();
            // Bare names, because the files are looked for beside the record.
            for (const std::string& path : o.Written)
                files.push_back(FileNameOf(path));
            entry["files"] = std::move(files);
            OrderedJson errors = OrderedJson::array();
            for (const FileError& error : o.Errors)
                errors.push_back(error.Text());
            entry["errors"] = std::move(errors);
            // Written only when a diameter was estimated; 0 means none was, and the key is then
            // absent.
            if (o.EstimatedNucleusDiameter > 0.0)
                entry["nucleus_diameter"] = {{"value", o.EstimatedNucleusDiameter}, {"origin", "estimated"}};
            if (o.ZeroPaddingShare > 0.0)
                entry["zero_border"] = {{"share", o.ZeroPaddingShare}, {"filled", o.ZeroPaddingFilled}};
        } else {
            continue; // not reached: the run stopped before it
        }
        results.push_back(std::move(entry));
    }
    return results;
}

// The file kinds of a record's "output.write" list marked in files.
void ReadWrittenKinds(const std::string& path, const Json& kinds, OutputFiles& files)
{
    // Adds the listed kinds to files without clearing others, so the caller starts from a choice
    // with everything off. An entry that is not a string is reported as an unknown kind.
    if (!kinds.is_array())
        throw StackError(path, "output.write: expected a list of file kinds, found " + TypeName(kinds));
    for (const Json& kind : kinds)
        if (!ChooseFileKind(files, kind.is_string() ? kind.get<std::string>() : std::string()))
            throw StackError(path, "output.write: unknown file kind " + kind.dump() +
                                       " (use csv, mip, ics, roi, sgpj or tif)");
}

// The files a record's "output" object chose.
OutputFiles ReadOutputChoice(const std::string& path, const Json& output)
{
    if (!output.is_object())
        throw StackError(path, "\"output\": expected an object, found " + TypeName(output));
    // Starts with all seven flags off, in place of the struct's own defaults, so a kind the list
    // leaves out is not written.
    OutputFiles files{false, false, false, false, false, false, false};
    for (const auto& [key, value] : output.items()) {
        if (key == "preview") {
            if (!value.is_boolean())
                throw StackError(path, "output.preview: expected true or false, found " + TypeName(value));
            files.Preview = value.get<bool>();
        } else if (key == "write") {
            ReadWrittenKinds(path, value, files);
        } else {
            throw StackError(path, "output." + key + ": unknown key (use write and preview)");
        }
    }
    // Checked after the loop, so neither the order of the keys nor that of the kinds matters.
    if (files.Project && !(files.ObjectStatistics && files.RoiContours))
        throw StackError(path, "output.write: sgpj names the csv and roi files, so it needs both");
    return files;
}

// The engine variant and the files a run record's run chose, where the file
// gives them.
void ReadRunChoices(const std::string& path, const Json& document, ParameterFile& file)
{
    // An absent section leaves its member of file untouched, which lets the caller tell "not
    // given" from a choice. A value that is not a string equals neither word and ends in the
    // error.
    const auto variant = document.find("engine_variant");
    if (variant != document.end()) {
        if (*variant == "batch")
            file.Variant = ProgramVariant::Batch;
        else if (*variant == "interactive")
            file.Variant = ProgramVariant::Interactive;
        else
            throw StackError(path, "engine_variant: expected \"interactive\" or \"batch\"");
    }
    const auto output = document.find("output");
    if (output != document.end())
        file.Files = ReadOutputChoice(path, *output);
}

} // namespace

// These names appear in the record and the preview caption, and SeedMethodValue reads them back.
const char* SeedMethodName(SeedMethod seeds)
{
    return seeds == SeedMethod::Shape ? "shape" : "erosion";
}

// Tests AllowsAuto first, so another parameter that happens to have the marker's value is still
// shown as a number.
bool ParameterField::IsAuto(double value) const
{
    return AllowsAuto && value == AutoNucleusDiameter;
}

// Converted to std::string so that == compares the text and not two pointers.
bool ParameterField::IsVoxelSize() const
{
    const std::string key = Key;
    return key == "XYSpacing" || key == "ZSpacing";
}

// The single list of parameters for range checks, record, parameter file and caption; its order is
// the order in which they are written and listed.
const std::vector<ParameterField>& ParameterFields()
{
    using P = SegmentationParameters;
    // Each row holds the key in the JSON, the option, the member, the smallest and largest value,
    // the help text and, for the diameter, the flag that allows "auto". Seeds and the voxel sizes
    // have 0, 0 because their checks do not use the bounds.
    static const std::vector<ParameterField> fields{
        {"DeltakCD", "--delta-k-cd", &P::DeltakCD, -2.0, 3.0, "Object detection: zero level set shift factor"},
        {"MaxIterCD", "--max-iter-cd", &P::MaxIterCD, 0, 1000, "Object detection: maximum iterations"},
        {"MarkerK", "--marker-k", &P::MarkerK, -2.0, 2.0, "Seed detection: object's mean intensity scale factor"},
        {"MaxErosionIter", "--max-erosion-iter", &P::MaxErosionIter, 1, 10, "Seed detection: maximum iterations"},
        {"MarkerVolume", "--marker-volume", &P::MarkerVolume, 0.0, 200.0, "Seed detection: minimum seed size (um^3)"},
        {"Seeds", "--seeds", &P::Seeds, 0, 0,
         "Seed detection: erosion (intensity-conditioned erosion) or shape (splits touching nuclei by their shape; "
         "better in dense tissue)"},
        {"NucleusDiameter", "--nucleus-diameter", &P::NucleusDiameter, 1.0, 100.0,
         "Seed detection, shape: typical nucleus diameter (um, 1 to 100), or auto to estimate it from each time "
         "point's detected objects",
         true},
        {"DeltakRG", "--delta-k-rg", &P::DeltakRG, -1.0, 1.0, "Region growing: zero level sets shift factor"},
        {"MaxIterRG", "--max-iter-rg", &P::MaxIterRG, 0, 500, "Region growing: maximum iterations"},
        {"CellVolume", "--cell-volume", &P::CellVolume, 0.0, 200.0,
         "Region growing: minimum size of detected objects (um^3)"},
        {"XYSpacing", "--xy-spacing", &P::XYSpacing, 0, 0, "Voxel size in x and y (um)"},
        {"ZSpacing", "--z-spacing", &P::ZSpacing, 0, 0, "Voxel size in z (um)"},
    };
    return fields;
}

// The reverse of ChooseFileKind, in a fixed order; the two lists of words must stay the same. The
// preview is recorded as a key of its own.
std::vector<std::string> WrittenKinds(const OutputFiles& files)
{
    std::vector<std::string> kinds;
    const std::pair<bool, const char*> all[] = {{files.ObjectStatistics, "csv"}, {files.MipContours, "mip"},
                                                {files.LabeledIcs, "ics"},       {files.RoiContours, "roi"},
                                                {files.Project, "sgpj"},         {files.LabeledTiff, "tif"}};
    for (const auto& [chosen, kind] : all)
        if (chosen)
            kinds.push_back(kind);
    return kinds;
}

// Accepts a short hand-written file with just "parameters" as well as a complete run record.
// Unknown keys are errors at each level that is read, so a misspelled parameter is not silently
// replaced by its default.
ParameterFile ReadParameterFile(const std::string& path)
{
    const Json document = ReadJsonFile(path, "parameter file");
    if (!document.is_object())
        throw StackError(path, "expected a JSON object with a \"parameters\" object, found " + TypeName(document));
    // Sections of a record that are not used here, such as "results", pass by name alone; their
    // content is not checked.
    for (const auto& [key, value] : document.items())
        if (!RecordSections().count(key))
            throw StackError(path, "unknown key \"" + key + "\" (parameters belong in \"parameters\")");

    // Starts from the default values. Given lists the keys that the file really set, which the
    // values alone could not show when one equals its default.
    ParameterFile file;
    ReadRunChoices(path, document, file);
    const auto section = document.find("parameters");
    // A file without parameters is valid and still delivers its engine variant and output choice.
    if (section == document.end())
        return file;
    if (!section->is_object())
        throw StackError(path, "\"parameters\": expected an object, found " + TypeName(*section));
    for (const auto& [key, entry] : section->items()) {
        const ParameterField* field = FieldOf(key);
        if (field == nullptr)
            throw StackError(path, "parameters." + key + ": unknown parameter");
        // Points at the plain value, or below at the "value" part of an entry written as value and
        // origin. Both lie in document, which lives until the function returns.
        const Json* value = &entry;
        if (entry.is_object()) { // as a run record gives it
            // "origin" is tolerated so that records can be read, but its content is not used.
            for (const auto& [part, ignored] : entry.items())
                if (part != "value" && part != "origin")
                    throw StackError(path, "parameters." + key + "." + part + ": unknown key (use value and origin)");
            const auto v = entry.find("value");
            if (v == entry.end())
                throw StackError(path, "parameters." + key + ": no \"value\"");
            value = &*v;
        }
        // Assign knows the problem but not the file or key; both are added here.
        try {
            Assign(*field, *value, file.Values);
        } catch (const std::invalid_argument& e) {
            throw StackError(path, "parameters." + key + ": " + e.what());
        }
        // Reached only after the value was accepted.
        file.Given.insert(key);
    }
    return file;
}

// An empty directory means the current one: base name "a" gives "./a_run.json". RunRecordsIn looks
// for the same "_run.json" ending.
std::string RunRecordPath(const std::string& outputDirectory, const std::string& baseName)
{
    return (outputDirectory.empty() ? std::string(".") : outputDirectory) + "/" + baseName + "_run.json";
}

// Leaves the voxel sizes out, so WriteRunRecord goes on to derive their origin from the stack's
// header.
ParameterOrigins OriginsAllFrom(const std::string& origin)
{
    ParameterOrigins origins;
    for (const ParameterField& field : ParameterFields())
        if (!field.IsVoxelSize())
            origins[field.Key] = origin;
    return origins;
}

// Returns 64 lowercase hexadecimal digits, the form ReadDigestFile insists on. An empty file has a
// valid digest too; a file that cannot be opened or read throws.
std::string FileSha256(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw StackError(path, "cannot open the file to hash it");
    // The deleter frees the context on every way out, the throws included.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw StackError(path, "cannot start a SHA-256 digest");
    std::vector<char> buffer(1 << 20);
    while (in) {
        // The last read usually falls short and sets the fail bit, but gcount still tells how much
        // arrived, so those bytes are hashed before the loop ends. A file of 2.5 MiB takes two
        // full blocks of 1 MiB and one of 524288 bytes.
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0 && EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1)
            throw StackError(path, "SHA-256 digest failed");
    }
    // The loop ends at the end of the file and on a read error alike; only bad() tells them apart,
    // and without it part of a file would get a digest.
    if (in.bad())
        throw StackError(path, "read error while hashing");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw StackError(path, "SHA-256 digest failed");
    std::string hex;
    static const char* digits = "0123456789abcdef";
    // Each byte gives two digits, high half first: 0xAB becomes 10 and 11, thus "ab".
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// Reads the digests into a map keyed by absolute path, for InputFilesJson to look up. A path
// listed twice keeps its last entry.
DigestFile ReadDigestFile(const std::string& path)
{
    const Json document = ReadJsonFile(path, "digest file");
    // operator[] on a const Json must not be given a missing key, hence contains() before it; the
    // same order holds in need below.
    if (!document.is_object() || !document.contains("files") || !document["files"].is_array())
        throw StackError(path, "expected {\"files\": [...]}");
    DigestFile digests;
    digests.Path = AbsoluteText(path);
    for (const Json& entry : document["files"]) {
        // Takes the type test as a pointer to a Json member function, so the four keys share one
        // check and one message. It has to run for a key before that key's value is read.
        const auto need = [&](const char* key, bool (Json::*is)() const noexcept, const char* what) {
            if (!entry.is_object() || !entry.contains(key) || !(entry[key].*is)())
                throw StackError(path, std::string("\"") + key + "\" must be " + what + " in " + entry.dump());
        };
        need("path", &Json::is_string, "text");
        // Unsigned, so a negative size is refused, whereas a modification time before 1970 is a
        // valid negative integer.
        need("bytes", &Json::is_number_unsigned, "a whole number of bytes");
        need("mtime_ns", &Json::is_number_integer, "a whole number of nanoseconds");
        need("sha256", &Json::is_string, "text");
        const std::string sha = entry["sha256"];
        // Uppercase digits are refused, because FileSha256 writes lowercase and digests are
        // compared as text.
        if (sha.size() != 64 || sha.find_first_not_of("0123456789abcdef") != std::string::npos)
            throw StackError(path, "not a SHA-256 digest (64 lowercase hexadecimal digits): \"" + sha + "\"");
        digests.Files[AbsoluteText(entry["path"].get<std::string>())] =
            KnownDigest{entry["bytes"].get<uintmax_t>(), entry["mtime_ns"].get<long long>(), sha};
    }
    return digests;
}

// One line of JSON, since an indent of -1 means no line breaks. Bytes of the path that are not
// valid UTF-8 are replaced; the default handler would throw on them.
std::string StackHeaderJson(const std::string& path, const StackInfo& header)
{
    OrderedJson json{{"path", AbsoluteText(path)},      {"format", header.FormatText},
                     {"width", header.Width},           {"height", header.Height},
                     {"depth", header.Depth},           {"time_points", header.TimePoints},
                     {"channels", header.ChannelCount}, {"xy_spacing", header.XYSpacing},
                     {"z_spacing", header.ZSpacing},    {"bytes_per_sample", header.BytesPerSample}};
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// To be called after the time points' files are written, as their names and digests go into the
// record. Throws StackError under the record's own path when the input or the results cannot be
// recorded, and then leaves a previous record as it was.
void WriteRunRecord(const RunRecord& record)
{
    const std::string path = RunRecordPath(record.OutputDirectory, record.BaseName);
    const BuildInfo build = ProgramBuildInfo();
    OrderedJson program{{"name", record.Program}, {"version", build.Version}};
    // A default-made OrderedJson is null, which says that the commit is unknown, unlike an empty
    // text.
    program["commit"] = build.Commit.empty() ? OrderedJson() : OrderedJson(build.Commit);
    program["modified"] = build.Modified;

    // Voxel sizes are parameters only when set for the run; a record read
    // back as a parameter file then takes them from its next input.
    OrderedJson parameters = OrderedJson::object(), voxelSize = OrderedJson::object();
    // Sorts the table into two sections. Ordinary parameters go to "parameters"; a voxel size goes
    // to "voxel_size", and to "parameters" as well if the run set it.
    for (const ParameterField& field : ParameterFields()) {
        const std::string origin = OriginOf(record.Origins, field.Key);
        OrderedJson entry{{"value", ValueOf(record.Parameters, field)}, {"origin", origin}};
        if (!field.IsVoxelSize()) {
            parameters[field.Key] = std::move(entry);
            continue;
        }
        // Copied here and not moved, because the entry is needed again for "voxel_size" below.
        if (origin == "option" || origin == "file")
            parameters[field.Key] = entry;
        else {
            const bool assumed =
                field.Key == std::string("XYSpacing") ? record.Header.XYSpacingAssumed : record.Header.ZSpacingAssumed;
            // Replaces the "default" that OriginOf gave with where the size really came from: read
            // from the stack's header, or assumed because the header had none.
            entry["origin"] = assumed ? "assumed" : "stack";
        }
        voxelSize[field.Key] = std::move(entry);
    }

    // Keys keep the order in which they are inserted, so the assignments below set the layout of
    // the file.
    OrderedJson json;
    json["program"] = std::move(program);
    json["engine_variant"] = VariantName(record.Variant);
    json["parameters"] = std::move(parameters);
    json["voxel_size"] = std::move(voxelSize);
    try {
        json["input"] = {{"path", AbsoluteText(record.InputPath)}, {"files", InputFilesJson(record)}};
    } catch (const StackError& e) {
        // The inner message names the input file; the outer path is the record's, since that is
        // the file the caller fails to get.
        throw StackError(path, "cannot record the input: " + std::string(e.what()));
    }
    json["output"] = {{"write", WrittenKinds(record.Files)}, {"preview", record.Files.Preview}};
    json["time_points"] = record.TimePoints;
    json["channel"] = record.Channel;
    json["threads"] = record.Threads;
    json["base_name"] = record.BaseName;
    json["frame_offset"] = record.FrameOffset;
    json["started"] = UtcText(record.Started);
    json["finished"] = UtcText(record.Finished);
    // Start time and process number together, so two processes started within the same millisecond
    // on one machine still get different names. Each result repeats it.
    const std::string run = UtcText(record.Started) + "/" + std::to_string(::getpid());
    json["run"] = run;
    // Present only for a run stopped by a signal; a record without this section ran to its end.
    if (!record.StoppedBy.empty())
        json["interrupted"] = {{"signal", record.StoppedBy}, {"completed_time_points", record.Completed}};
    try {
        json["results"] = ResultsJson(record, run);
    } catch (const StackError& e) {
        throw StackError(path, "cannot record the results: " + std::string(e.what()));
    }
    // The complete text is made before the file is touched, so an error while formatting cannot
    // leave a partial record.
    const std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    WriteFileAtomically(path, [&text](std::ostream& out) { out << text; });
}

} // namespace caryndel
