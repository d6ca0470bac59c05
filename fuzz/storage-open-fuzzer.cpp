// Arbitrary bytes as a storage file, opened as every user opens one: read-only with the verifier
// walking what opened (and not a byte of the file changed), then read-write on the same bytes
// with the check, correction or recovery (the input's length picks which), verified, closed with
// flushing and opened once more. What an open repaired and closed must open again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/Exception.h"
#include "fuzz/SampleStorage.h"
#include "fuzz/ScratchFile.h"
#include "vorlan/FileStorage.h"
#include "vorlan/StorageOpenParameter.h"
#include "vorlan/util/StorageVerifier.h"

using namespace vorlan;
using fuzzing::SampleStorage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::ScratchFile file(".kvf");
    file.write(data, size);

    {
        FileStorage storage;
        if (storage.openReadOnly(file.path())) {
            StorageVerifier verifier(storage);
            (void)verifier.verify();
        }
        storage.close(true);
    }
    const std::vector<uint8_t> after = SampleStorage::contents(file.path());
    if (after.size() != size || (size != 0 && std::memcmp(after.data(), data, size) != 0)) std::abort();

    const int32_t parameter = static_cast<int32_t>(size % 3);
    bool repaired = false;
    {
        FileStorage storage;
        if (storage.open(file.path(), false, parameter)) {
            StorageVerifier verifier(storage);
            (void)verifier.verify();
            repaired = storage.close(true);
        }
    }
    if (repaired) {
        FileStorage storage;
        if (!storage.open(file.path(), false, StorageOpenParameter::Check)) std::abort();
        storage.close(false);
    }
    return 0;
}
