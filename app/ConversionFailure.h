// Why a conversion failed, in words a user can act on. The dialog shows its fixed error boxes; the
// command line adds this line and chooses its exit status by the kind. The first cause of a run is
// kept: what fails after it (a close after a failed write) is a consequence, not news.
#pragma once

#include <string>

namespace vorlan {

class ConversionFailure {
public:
    enum class Kind {
        None,
        Input,        // the input could not be read or holds no video
        Output,       // the output could not be created or written
        StorageFull,  // the storage took what fitted and refused the rest
        TooSmall,     // refused before encoding: the video cannot fit the storage
        Encoder,      // the encoder failed or made a frame that cannot be recorded
        Other,
    };

    ConversionFailure() = default;

    // Keeps the first cause only.
    void set(Kind kind, std::string reason);
    void clear();

    Kind kind() const { return _kind; }
    const std::string& reason() const { return _reason; }
    bool failed() const { return _kind != Kind::None; }

private:
    Kind _kind = Kind::None;
    std::string _reason;
};

}  // namespace vorlan
