// The Qt side of TDBGrid: GridView, the QTableView it shows, and GridEditorDelegate, the delegate
// that makes its in-place editor. Both only hand what Qt tells them (keys, clicks, a new current
// cell, the editor's keys, changes and focus) to the TDBGrid they are attached to, which decides
// what the data set does; detached (while the grid goes away) they do nothing of their own.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

namespace ui {

class TDBGrid;

class GridView : public QTableView {
    Q_OBJECT

public:
    GridView();
    void attach(TDBGrid* grid) { grid_ = grid; }

    // Opens the in-place editor on `index`; a typed key is passed on to it.
    bool openEditor(const QModelIndex& index, QKeyEvent* typed);
    // Closes an open editor without writing its text.
    void dropEditor(QWidget* editor);
    // Qt's own handling of a key (column moves, Tab).
    void defaultKeyPress(QKeyEvent* event) { QTableView::keyPressEvent(event); }
    // Typing opens the editor here; Qt's search-by-typing would move the current row behind the
    // data set's back.
    void keyboardSearch(const QString&) override {}

protected:
    // A cell the grid does not edit in place says why (the model's refusal, in the error box)
    // where Qt would silently open no editor.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void changeEvent(QEvent* event) override;

private:
    TDBGrid* grid_ = nullptr;
};

class GridEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit GridEditorDelegate(QObject* parent) : QStyledItemDelegate(parent) {}
    void attach(TDBGrid* grid) { grid_ = grid; }
    // The editor now open, if any.
    QLineEdit* openEditor() const { return editor_; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // Writes the editor's text when the user changed it since it was last written or restored.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

protected:
    // Replaces the base delegate's key handling (its Enter and Escape differ from the grid's).
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    TDBGrid* grid_ = nullptr;
    mutable QPointer<QLineEdit> editor_;
};

}  // namespace ui
