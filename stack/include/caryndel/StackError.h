#pragma once

#include <stdexcept>
#include <string>

namespace caryndel {

// Failure to read or write a stack or result file. The message names the file
// and the problem ("<path>: <problem>").
class StackError : public std::runtime_error {
public:
    StackError(const std::string& path, const std::string& problem)
        : std::runtime_error(path + ": " + problem), path_(path), problem_(problem)
    {
    }

    const std::string& path() const { return path_; }
    const std::string& problem() const { return problem_; }

private:
    std::string path_;
    std::string problem_;
};

} // namespace caryndel
