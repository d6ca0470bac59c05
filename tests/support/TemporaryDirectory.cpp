/*
 * Makes a uniquely named directory with mkdtemp, under a base taken from KAVRION_TEST_DIR or the
 * system's temporary directory, and removes it with all its contents on destruction.
 */
#include "tests/support/TemporaryDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace vorlan::testing {

namespace {
std::string defaultBase() {
    const char* root = std::getenv("KAVRION_TEST_DIR");
    // An empty variable counts as unset.
    return root != nullptr && *root != '\0' ? root : std::filesystem::temp_directory_path().string();
}
}  // namespace

TemporaryDirectory::TemporaryDirectory() : TemporaryDirectory(defaultBase()) {}

TemporaryDirectory::TemporaryDirectory(const std::string& base) {
    std::string pattern = base + "/kavrion-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a test directory in " + base);
    _path = name.data();
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(_path, ignored);
}

}  // namespace vorlan::testing
