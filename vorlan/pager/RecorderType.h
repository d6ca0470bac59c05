// The kind of recording a storage holds, kept in its super block as four raw bytes.
#pragma once

#include "foundation/FourCharacterCode.h"

namespace vorlan {

class RecorderType : public FourCharacterCode<RecorderType> {
public:
    using FourCharacterCode<RecorderType>::FourCharacterCode;

    static const RecorderType Recording;  // "REC."
    static const RecorderType Backup;     // "BKUP": what the converter records
    static const RecorderType Archive;    // "ARCH"
    static const RecorderType Morning;    // "MRNG"
    static const RecorderType Flac;       // "FLAC"
};

}  // namespace vorlan
