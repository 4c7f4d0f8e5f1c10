// The Qt side of TDBGrid: GridView, the QTableView it shows, and GridEditorDelegate, the delegate
// that makes its in-place editor. Both are thin and hold no pointer back: TDBGrid watches the view,
// its viewport and each editor through an event filter of its own and decides what a key, a click or
// a typed text does to the data set; the delegate only says when it has opened an editor.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

namespace ui {

class GridView : public QTableView {
    Q_OBJECT

public:
    GridView();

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

private:
    static constexpr int kRowsWorthGivingBack = 100000;  // some 800 KB of the header's list
    int peakRows_ = 0;  // the most rows the vertical header has had since it last let go
};

class GridEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit GridEditorDelegate(QObject* parent) : QStyledItemDelegate(parent) {}
    // The editor now open, if any.
    QLineEdit* openEditor() const { return editor_; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // Writes the editor's text when the user changed it since it was last written or restored.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

signals:
    // A new in-place editor, before it is shown.
    void editorOpened(QLineEdit* editor);

protected:
    // The base delegate's key and focus handling stays out: the grid's Enter, Escape and focus
    // rules differ from it.
    bool eventFilter(QObject*, QEvent*) override { return false; }

private:
    mutable QPointer<QLineEdit> editor_;
};

}  // namespace ui
