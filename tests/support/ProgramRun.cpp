/*
 * Runs a program in a forked child with its standard output and error redirected to files in the
 * given temporary directory. It waits for the child, under a time limit when one is given, and
 * returns the exit code and both files' text.
 */
#include "tests/support/ProgramRun.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/TemporaryDirectory.h"

namespace vorlan::testing {

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ProgramRun ProgramRun::run(const std::string& program, const std::vector<std::string>& arguments,
                           const TemporaryDirectory& directory) {
    return run(program, arguments, directory, std::chrono::milliseconds::zero());
}

ProgramRun ProgramRun::run(const std::string& program, const std::vector<std::string>& arguments,
                           const TemporaryDirectory& directory, std::chrono::milliseconds limit) {
    const std::string outPath = directory.file("stdout.txt");
    const std::string errPath = directory.file("stderr.txt");
    // argv points into words, so words must outlive the exec; word.data() gives the writable char*
    // that execv takes.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit code 126 marks a failed redirect and 127 a failed exec, so the two can be told
        // apart.
        if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ProgramRun result;
    int status = 0;
    // A failed fork returns a default result without reading any output.
    if (child < 0) return result;
    if (limit > std::chrono::milliseconds::zero()) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        pid_t ended = 0;
        // Polls every 5 ms rather than blocking, so the deadline can be checked between polls.
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ended == 0) {
            result.timedOut = true;
            ::kill(child, SIGKILL);
        }
        // After a kill, or a poll that returned -1, a blocking wait reaps the child so its status
        // is final; ended equal to child means the poll already did.
        if (ended != child && ::waitpid(child, &status, 0) != child) return result;
    } else if (::waitpid(child, &status, 0) != child) {
        return result;
    }
    // A child ended by a signal, including the SIGKILL above, leaves exitCode at its default.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = readText(outPath);
    result.err = readText(errPath);
    return result;
}

}  // namespace vorlan::testing
