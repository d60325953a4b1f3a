// libFuzzer target: ICS headers with their data files, and TIFF files,
// through the readers the programs use (see FuzzInput.h for the layout of an
// input).

#include "FuzzInput.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string ScratchDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "caryndel-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string directory = ScratchDirectory();
    caryndel::fuzz::ReadStackInput(data, size, directory);
    return 0;
}
