// A short tour of the foundation: values and their encodings, the error texts, the trace output
// and a looping thread whose failure reaches the uncaught-exception handler.
#include <cstdio>

#include "foundation/AssertionFailException.h"
#include "foundation/Buffer.h"
#include "foundation/DateTime.h"
#include "foundation/FormatableBuffer.h"
#include "foundation/StderrTraceSink.h"
#include "foundation/SystemException.h"
#include "foundation/Trace.h"
#include "foundation/UniqueID.h"
#include "foundation/VorlanException.h"
#include "vorlan/thread/LoopingThread.h"

using namespace vorlan;

namespace {

class CountingThread : public LoopingThread {
public:
    int loops = 0;

protected:
    void onLoop() override {
        if (++loops == 3) CHECK_ASSERT(loops < 3);
    }
};

void printHex(const char* label, const uint8_t* bytes, unsigned count) {
    std::printf("%s", label);
    for (unsigned i = 0; i < count; ++i) std::printf(" %02X", bytes[i]);
    std::printf("\n");
}

}  // namespace

int main() {
    FormatableBuffer<256> text;

    DateTime now = DateTime::now();
    now.toString(text);
    std::printf("local time now:       %s (zone %+d quarter hours)\n", text.text(), now.time().zoneOffset());

    DateTime sample(2010, 3, 1, 9, 0, 0, 32400);
    uint8_t bytes[8];
    Buffer big(bytes, sizeof bytes, ByteOrder::BigEndian);
    sample.write(big, 0);
    printHex("2010/03/01 09:00 +9h, big-endian:   ", bytes, 8);
    Buffer little(bytes, sizeof bytes, ByteOrder::LittleEndian);
    sample.write(little, 0);
    printHex("2010/03/01 09:00 +9h, little-endian:", bytes, 8);

    UniqueID id;
    id.toString(text);
    std::printf("a fresh repository id: %s\n", text.text());

    FormatableBuffer<32> shortLine("%s", "a forty character line of diagnostics..");
    std::printf("cut to 32: \"%s\" (length %d)\n", shortLine.text(), shortLine.length());

    VorlanException(
        "VorlanException", __FILE__, __LINE__, __PRETTY_FUNCTION__, VorlanError::PageLinkError)
        .toString(text);
    std::printf("%s\n", text.text());
    SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, 28).toString(text);
    std::printf("%s\n", text.text());

    std::printf("a looping thread whose third loop fails a check (trace on stderr):\n");
    std::fflush(stdout);
    setTraceSink(&StderrTraceSink::instance());
    AssertionsEnabledScope checks;
    CountingThread thread;
    thread.start();
    thread.join();
    std::fflush(stdout);
    std::printf("joined after %d loops\n", thread.loops);
    return 0;
}
