// The name a chosen output file gets: the storage extension is added unless the name already ends
// in exactly ".kvf" (case counts: clip.KVF becomes clip.KVF.kvf), so every output a user picks is
// recognisable as a storage.
#pragma once

#include <string>

namespace vorlan {

class OutputPath {
public:
    static constexpr const char* Extension = "kvf";

    static std::string fromChoice(const std::string& chosen);
    // The `number`th of the storages a long video is split into: "clip.kvf" gives
    // "clip_00001.kvf" for 1. `output` is a name fromChoice made.
    static std::string numbered(const std::string& output, int number);
};

}  // namespace vorlan
