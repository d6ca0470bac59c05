// kavrion: the desktop dialog that converts a video into a storage file while showing a preview.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/dialog/KavrionApp.h"

namespace {

void printUsage(std::FILE* out) {
    std::fputs(
        "Usage: kavrion [--help] [--version]\n"
        "\n"
        "Opens the Kavrion dialog: choose an input video and an output storage file (.kvf), press\n"
        "Start, and watch the preview, the progress and the input's duration. Every picture is\n"
        "re-encoded as one 704 x 480 H.264 frame and recorded with its time.\n"
        "\n"
        "For conversions without a desktop, use kavrion-convert.\n"
        "\n"
        "Exit status: 0 when the dialog was closed, 1 when no window could be opened, 2 on wrong usage.\n",
        out);
}

// Qt ends the process with abort() when it cannot reach a display; a user should get a sentence and
// an exit status instead of a core dump.
void handleQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "kavrion: cannot open the window: %s\n", qPrintable(message));
        std::fputs(
            "kavrion: is a desktop session running (DISPLAY)? Without one, try xvfb-run or "
            "kavrion-convert.\n",
            stderr);
        std::_Exit(1);
    }
    if (type == QtWarningMsg || type == QtCriticalMsg)
        std::fprintf(stderr, "kavrion: %s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("kavrion " KAVRION_VERSION);
            return 0;
        }
    }
    qInstallMessageHandler(handleQtMessage);
    QApplication application(argc, argv);
    // Qt takes its own options (-platform, -display, ...); anything left is not ours either.
    if (application.arguments().size() > 1) {
        std::fprintf(stderr, "kavrion: unexpected argument '%s'\n",
                     qPrintable(application.arguments().at(1)));
        printUsage(stderr);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("Kavrion"));
    vorlan::KavrionApp app;
    app.initInstance();
    return app.exitInstance();
}
