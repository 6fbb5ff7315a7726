#include <gtest/gtest.h>

#include <QApplication>

#include "foundations/global_viewer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define QOR_LSAN_DISABLE() __lsan_disable()
#define QOR_LSAN_ENABLE() __lsan_enable()
#else
#define QOR_LSAN_DISABLE()
#define QOR_LSAN_ENABLE()
#endif

// Every test executable runs inside one QApplication, so that widgets, timers,
// queued signals and sockets behave as they do in the program.
int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    GlobalViewer::prepareWindowSystem();
    QApplication::setApplicationName("QOR Viewer Tests");
    // The platform plugins keep their screen objects until process exit; that is
    // theirs, not a leak of ours, so the leak checker ignores what start-up allocates.
    QOR_LSAN_DISABLE();
    QApplication app(argc, argv);
    QOR_LSAN_ENABLE();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
