// Runs one of the project's programs as a user would, its output and errors caught in files of a
// temporary directory, and gives back its exit code and both texts.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vorlan::testing {

class TemporaryDirectory;

struct ProgramRun {
    int exitCode = -1;      // -1 when it could not be run or did not exit normally
    bool timedOut = false;  // it was still running at the time limit and was killed
    std::string out;
    std::string err;

    static ProgramRun run(const std::string& program, const std::vector<std::string>& arguments,
                          const TemporaryDirectory& directory);
    // The same with a time limit, for programs that must not hang on what they are given.
    static ProgramRun run(const std::string& program, const std::vector<std::string>& arguments,
                          const TemporaryDirectory& directory, std::chrono::milliseconds limit);
};

}  // namespace vorlan::testing
