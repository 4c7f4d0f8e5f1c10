// TDBGrid: the data-aware grid, the one owner of its logic. A QTableView over a model that follows
// a TDataSource through a data link (the grid listens to the model; the view and the editor
// delegate it watches hold no pointer back): a title row with the field names, an indicator column marking the current row
// (browsing, editing, inserting), one column per field, and rows fetched as the user scrolls.
// Its keys, clicks and in-place editor act on the data set (edit, post, cancel, insert, append,
// delete) the way the program's grid does; every error they raise goes to the error display.
#pragma once

#include <QString>

#include <memory>

#include "control.h"
#include "dataset.h"

class QEvent;
class QKeyEvent;
class QLineEdit;
class QModelIndex;
class QTableView;

namespace ui {

class GridEditorDelegate;
class GridModel;
class GridView;

class TDBGrid : public TControl {
public:
    explicit TDBGrid(dbaccess::TComponent* owner);
    ~TDBGrid() override;

    void setDataSource(dbaccess::TDataSource* source);
    dbaccess::TDataSource* DataSource() const;
    QTableView* view() const;
    // After loading, the view carries the component's name for tools that look for it.
    void Loaded() override;

    // The current row holds a change not yet saved: a modified row in edit or insert mode, or text
    // typed into the in-place editor and not yet written into its field. An untouched new row is none.
    bool HasUnsavedChanges() const;
    // Writes the editor's pending text and saves the row; raises what the field or the save raises,
    // and the row then stays in its mode.
    void SaveChanges();

private:
    class Watcher;

    dbaccess::TDataSet* activeDataSet() const;

    // What the grid's watcher sees before Qt acts: true when the grid took the event.
    bool viewEvent(QEvent* event);
    bool viewportEvent(QEvent* event);
    bool editorEvent(QLineEdit* editor, QEvent* event);
    void watchEditor(QLineEdit* editor);

    // ---- from the view ----
    // True when the key was the grid's; runs what it does through the guard.
    bool keyPressed(QKeyEvent* event);
    // A click on another row; true when the data set now stands on it.
    bool rowClicked(const QModelIndex& index);
    void currentMovedByView(const QModelIndex& current);
    void fontChanged();

    // ---- from the in-place editor ----
    bool editorKey(QLineEdit* editor, QKeyEvent* event);
    void editorEdited(QLineEdit* editor);
    void editorFocusLost(QLineEdit* editor, Qt::FocusReason reason);

    // ---- the grid's actions (raise on failure) ----
    void up();
    void down();
    void moveBy(int rows);
    void insertRecord();
    void deleteRecord();
    void cancelRecord();
    void openEditor(QKeyEvent* typed);
    void moveToRow(int row);

    // ---- keeping the view in step ----
    void syncCurrent(bool scroll, int column = -1);
    void sizeColumns();
    int pageRows() const;
    bool editorModified() const;
    // A new row that has no value yet: leaving it abandons it.
    bool newRowUntouched() const;
    // Writes the editor's changed text into the field; raises what the field raises.
    void writePendingText();
    // Writes through the model (guarded); true when nothing is left unwritten.
    bool commitEditor(QLineEdit* editor);
    void closeEditor();

    std::unique_ptr<GridModel> model_;
    std::unique_ptr<Watcher> watcher_;
    GridView* view_;
    GridEditorDelegate* delegate_;
    // Set while the grid itself moves the view's current cell, so the move is not taken for the user's.
    bool syncing_ = false;
    int column_ = 0;
};

}  // namespace ui
