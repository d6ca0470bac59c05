// A fresh directory for a test's files, removed with everything in it when the test ends.
// Created under $KAVRION_TEST_DIR when set (to run the tests on another file system, such as a
// tmpfs), otherwise under the system's temporary directory.
#pragma once

#include <string>

namespace vorlan::testing {

class TemporaryDirectory {
public:
    TemporaryDirectory();
    // A directory under `base` whatever $KAVRION_TEST_DIR says, for tests of one file system.
    explicit TemporaryDirectory(const std::string& base);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

}  // namespace vorlan::testing
