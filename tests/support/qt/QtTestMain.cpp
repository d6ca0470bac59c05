// The main of test programs that need a QApplication (text, widgets, event loops). Qt's offscreen
// platform lets them run without a display; it is chosen before the application object exists,
// unless the caller asked for another one (an X server, say).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
