// libFuzzer target: parameter files (--params) and digest files
// (--input-digests) through the reader the programs use. A refusal is a
// StackError naming the file; any other exception escaping is a finding.

#include "caryndel/RunRecord.h"
#include "caryndel/StackError.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string ScratchFile()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "caryndel-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern + "/params.json";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = ScratchFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        caryndel::ReadParameterFile(path);
    } catch (const caryndel::StackError&) {
    }
    try {
        caryndel::ReadDigestFile(path);
    } catch (const caryndel::StackError&) {
    }
    return 0;
}
