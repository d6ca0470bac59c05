// Arbitrary bytes as the converter's input file: the run opens and measures them, opens the
// decoder and the encoder, creates and formats the output storage and then goes through a few
// packets, as a conversion that the user stops early. The run happens on this thread so that
// every input is a run of its own, and the output is removed afterwards.
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/ConverterMessage.h"
#include "app/VideoConverter.h"
#include "fuzz/ScratchFile.h"
#include "platform/IMessageTarget.h"

using namespace vorlan;

namespace {

// Every run ends with RunEnded, whatever the input was.
class EndWatcher : public IMessageTarget {
public:
    void post(uint32_t message, uintptr_t, intptr_t) override {
        if (message == ConverterMessage::RunEnded) ++ended;
    }
    int ended = 0;
};

// Stops after a few packets: what follows is the same loop over more of the input.
class BoundedConverter : public VideoConverter {
public:
    static constexpr int Packets = 12;
    explicit BoundedConverter(IMessageTarget& target) : VideoConverter(target) {}

protected:
    void onLoop() override {
        VideoConverter::onLoop();
        if (++_packets >= Packets) stop();
    }

private:
    int _packets = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::ScratchFile input(".mp4");
    static fuzzing::ScratchFile output(".kvf");
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    input.write(data, size);

    EndWatcher watcher;
    {
        BoundedConverter converter(watcher);
        converter.configure(input.path(), output.path(), VideoConverter::OutputWidth,
                            VideoConverter::OutputHeight);
        converter.setReplaceExisting(true);
        converter.setDeviceSizeLimit(8u << 20);
        converter.run();
        converter.releaseCodecs();
        for (const std::string& path : converter.outputs()) std::remove(path.c_str());
    }
    if (watcher.ended != 1) std::abort();
    return 0;
}
