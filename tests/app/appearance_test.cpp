// How the window looks on the user's desktop, in process: its client area follows the desktop's
// palette, also when the desktop changes it while the program runs (a dark theme switched on).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include "application.h"
#include "dialog_recorder.h"
#include "mariadb_fixture.h"
#include "unit1.h"

TEST(Appearance, TheWindowFollowsTheDesktopsPalette) {
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);

    ui::TForm form;
    form.setColor(ui::clBtnFace);
    EXPECT_EQ(form.window()->palette().color(QPalette::Window), light.color(QPalette::Button));
    QApplication::setPalette(dark);
    QApplication::processEvents();
    EXPECT_EQ(form.window()->palette().color(QPalette::Window), QColor(0x35, 0x35, 0x35));
    EXPECT_EQ(form.window()->palette().color(QPalette::WindowText), QColor(Qt::white));
    QApplication::setPalette(light);
    QApplication::processEvents();
    EXPECT_EQ(form.window()->palette().color(QPalette::Window), light.color(QPalette::Button));
}
