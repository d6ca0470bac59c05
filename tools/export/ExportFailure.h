// What made an export fail: the file it concerns (the storage or the output) and why, as the
// tool prints it. A plain value.
#pragma once

#include <string>

namespace vorlan::tools {

struct ExportFailure {
    std::string file;
    std::string reason;
};

}  // namespace vorlan::tools
