// The UI tests' entry: the application object (and with it the QApplication), initialised as the
// program's entry does, exists before any test runs and for as long as they run, on Qt's offscreen
// platform unless another one is asked for.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include "application.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    ui::TApplication app(argc, argv);
    app.Initialize();
    return RUN_ALL_TESTS();
}
