// Runs one of the project's programs as a user would, its output and errors caught in files of a
// temporary directory, and gives back its exit code and both texts.
#pragma once

#include <string>
#include <vector>

namespace vorlan::testing {

class TemporaryDirectory;

struct ProgramRun {
    int exitCode = -1;  // -1 when it could not be run or did not exit normally
    std::string out;
    std::string err;

    static ProgramRun run(const std::string& program, const std::vector<std::string>& arguments,
                          const TemporaryDirectory& directory);
};

}  // namespace vorlan::testing
