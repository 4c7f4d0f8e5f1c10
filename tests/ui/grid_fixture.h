// GridOnServerTest: a window with a TDBGrid over the test's query on the real server, shown on
// Qt's offscreen platform with the focus in the grid, the tests' dialog recorder in place of the
// boxes, and the user's means: keys (one event a character, as a keyboard sends it), column moves,
// cells read as the grid shows them, what reached the table.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "button.h"
#include "datasource.h"
#include "db_fixture.h"
#include "dbgrid.h"
#include "dialog_recorder.h"
#include "form.h"

class GridOnServerTest : public DbAccessTest {
protected:
    void SetUp() override {
        DbAccessTest::SetUp();
        previousDialogs_ = ui::setDialogs(&dialogs);
    }
    void TearDown() override {
        form.reset();
        source.reset();
        ui::setDialogs(previousDialogs_);
        DbAccessTest::TearDown();
    }

    // Shows the open query in a grid at `bounds` of an 850 x 314 window (with a button beside it when
    // asked, for the focus to go to), the focus in the grid.
    void showGrid(const QRect& bounds, bool withButton) {
        form = std::make_unique<ui::TForm>();
        form->setClientSize(850, 314);
        if (withButton) {
            button = new ui::TButton(form.get());
            button->setBounds(8, 8, 153, 49);
            button->setCaption("bConnect");
        }
        grid = new ui::TDBGrid(form.get());
        grid->setName("DBGrid1");
        grid->setBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
        source = std::make_unique<dbaccess::TDataSource>();
        source->setDataSet(query.get());
        grid->setDataSource(source.get());
        grid->Loaded();
        form->Show();
        form->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->window()));
        view()->setFocus();
        QApplication::processEvents();
    }

    QTableView* view() const { return grid->view(); }
    QAbstractItemModel* model() const { return view()->model(); }
    QWidget* focused() const { return QApplication::focusWidget() ? QApplication::focusWidget() : view(); }
    // The open in-place editor (closed ones are hidden until Qt deletes them).
    QLineEdit* editor() const {
        for (QLineEdit* e : view()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(focused(), key, mods); }
    // One key event per character, as a keyboard or an input method sends it (an emoji is one
    // event with two UTF-16 units).
    void type(const QString& text) {
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype n = text[i].isHighSurrogate() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, focused(), Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
            i += n;
        }
    }
    QString title(int column) const { return model()->headerData(column, Qt::Horizontal).toString(); }
    void goToColumn(const QString& name) {
        press(Qt::Key_Home);
        while (title(view()->currentIndex().column()) != name && view()->currentIndex().column() < model()->columnCount() - 1)
            press(Qt::Key_Right);
        ASSERT_EQ(title(view()->currentIndex().column()), name);
    }
    QString cell(int row, int column) const { return model()->data(model()->index(row, column)).toString(); }
    void clickRow(int row) {
        const QRect r = view()->visualRect(model()->index(row, view()->currentIndex().column()));
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
    // The texts of the error boxes shown so far.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& c : dialogs.of(DialogRecorder::Kind::Error)) out.push_back(c.text.toStdString());
        return out;
    }

    DialogRecorder dialogs;
    std::unique_ptr<ui::TForm> form;
    std::unique_ptr<dbaccess::TDataSource> source;
    ui::TDBGrid* grid = nullptr;
    ui::TButton* button = nullptr;

private:
    ui::TDialogs* previousDialogs_ = nullptr;
};
