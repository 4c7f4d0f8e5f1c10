// TDBGrid: what the grid's keys, clicks and editor do to the data set, and how the view follows the
// data set's events (see dbgrid.h). The data set calls back into the grid from inside operations
// the grid started (a fetch inside a move, a save inside a move), so every event handler leaves the
// model whole before it returns and never assumes which operation it is nested in.
#include "dbgrid.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <functional>

#include "dbgrid_model.h"
#include "dbgrid_view.h"
#include "dialogs.h"
#include "guard.h"

namespace ui {

using dbaccess::TDataEvent;
using dbaccess::TDataSetState;


// The grid's own eye on the view, its viewport and each in-place editor: it sees their events
// before Qt acts on them, so the view and the delegate need no pointer back.
class TDBGrid::Watcher : public QObject {
public:
    explicit Watcher(TDBGrid& grid) : grid_(grid) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == grid_.view_) return grid_.viewEvent(event);
        if (watched == grid_.view_->viewport()) return grid_.viewportEvent(event);
        if (auto* editor = qobject_cast<QLineEdit*>(watched)) return grid_.editorEvent(editor, event);
        return false;
    }

private:
    TDBGrid& grid_;
};

TDBGrid::TDBGrid(dbaccess::TComponent* owner)
    : TControl(owner, new GridView()), model_(std::make_unique<GridModel>()), watcher_(std::make_unique<Watcher>(*this)) {
    view_ = static_cast<GridView*>(widget());
    delegate_ = new GridEditorDelegate(view_);
    view_->setModel(model_.get());
    view_->setItemDelegate(delegate_);
    view_->installEventFilter(watcher_.get());
    view_->viewport()->installEventFilter(watcher_.get());
    // After the view's own handling: Qt first writes and closes an open editor, as for any move.
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, watcher_.get(),
                     [this](const QModelIndex& current) { currentMovedByView(current); });
    QObject::connect(delegate_, &GridEditorDelegate::editorOpened, watcher_.get(),
                     [this](QLineEdit* editor) { watchEditor(editor); });
    // The grid listens to the model, the one part that hears the data set.
    QObject::connect(model_.get(), &GridModel::editorStale, watcher_.get(), [this] { closeEditor(); });
    QObject::connect(model_.get(), &GridModel::columnsRebuilt, watcher_.get(), [this] { sizeColumns(); });
    QObject::connect(model_.get(), &GridModel::currentRecordMoved, watcher_.get(), [this](bool scroll) { syncCurrent(scroll); });
    model_->setPendingTextWriter([this] { writePendingText(); });
    fontChanged();
}

TDBGrid::~TDBGrid() {
    closeEditor();
    model_->setDataSource(nullptr);
    model_->setPendingTextWriter(nullptr);
    // The widget outlives this object (the control deletes it): nothing may reach the grid from now on.
    view_->removeEventFilter(watcher_.get());
    view_->viewport()->removeEventFilter(watcher_.get());
    watcher_.reset();  // and its connections with it
    view_->setModel(nullptr);
}

bool TDBGrid::viewEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: return keyPressed(static_cast<QKeyEvent*>(event));
        case QEvent::FontChange: fontChanged(); return false;
        default: return false;
    }
}

bool TDBGrid::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress) return false;
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    const QModelIndex index = view_->indexAt(at);
    if (!index.isValid() || index.row() == view_->currentIndex().row()) return false;
    // The data set moves first. Whatever that move scrolled, the view goes back to where the user
    // pressed, so that Qt's press lands on the cell under the pointer (and Qt brings it into view
    // after the double-click interval, as on any click).
    QScrollBar* across = view_->horizontalScrollBar();
    QScrollBar* down = view_->verticalScrollBar();
    const int x = across->value(), y = down->value();
    const bool moved = rowClicked(index);
    across->setValue(x);
    down->setValue(y);
    // Qt sees the press only if the clicked cell is then the current one and still under the
    // pointer (a refused save keeps the row, a dropped new row shifts the rows).
    if (moved && view_->indexAt(at) == index) return false;
    view_->scrollTo(view_->currentIndex());
    return true;
}

void TDBGrid::watchEditor(QLineEdit* editor) {
    editor->installEventFilter(watcher_.get());
    // textEdited comes from the user's changes only, not from setText.
    QObject::connect(editor, &QLineEdit::textEdited, watcher_.get(), [this, editor] { editorEdited(editor); });
}

bool TDBGrid::editorEvent(QLineEdit* editor, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: return editorKey(editor, static_cast<QKeyEvent*>(event));
        case QEvent::ShortcutOverride: {
            // Keys the grid acts on must reach it as key presses, not as some window shortcut.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
                event->accept();
                return true;
            }
            return false;
        }
        case QEvent::FocusOut: editorFocusLost(editor, static_cast<QFocusEvent*>(event)->reason()); return false;
        default: return false;
    }
}

void TDBGrid::setDataSource(dbaccess::TDataSource* source) { model_->setDataSource(source); }

dbaccess::TDataSource* TDBGrid::DataSource() const { return model_->DataSource(); }

QTableView* TDBGrid::view() const { return view_; }

void TDBGrid::Loaded() {
    TControl::Loaded();
    view_->setAccessibleName(QString::fromStdString(Name()));
}

bool TDBGrid::HasUnsavedChanges() const {
    const dbaccess::TDataSet* ds = activeDataSet();
    if (!ds || (ds->State() != TDataSetState::dsEdit && ds->State() != TDataSetState::dsInsert)) return false;
    return ds->Modified() || editorModified();
}

void TDBGrid::SaveChanges() {
    dbaccess::TDataSet* ds = activeDataSet();
    // Post asks for the editor's pending text itself (deUpdateRecord).
    if (ds) ds->Post();
}

dbaccess::TDataSet* TDBGrid::activeDataSet() const { return model_->dataSet(); }

void TDBGrid::syncCurrent(bool scroll, int column) {
    model_->indicatorMoved();
    const dbaccess::TDataSet* ds = activeDataSet();
    const int row = ds ? ds->CurrentRecord() : -1;
    QItemSelectionModel* selection = view_->selectionModel();
    const QScopedValueRollback<bool> syncing(syncing_, true);
    if (row < 0 || row >= model_->rowCount() || model_->columnCount() == 0) {
        if (selection && view_->currentIndex().isValid()) selection->clearCurrentIndex();
        return;
    }
    if (column < 0) column = view_->currentIndex().isValid() ? view_->currentIndex().column() : column_;
    column = std::clamp(column, 0, model_->columnCount() - 1);
    column_ = column;
    const QModelIndex target = model_->index(row, column);
    if (view_->currentIndex() != target) selection->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    if (scroll) view_->scrollTo(target);
}

namespace {

// How wide the widest text of a column's type shows. Numbers, dates and times take the server's
// display width in characters (INT 11, DATE 10, DATETIME 19, a DECIMAL by its precision; a DOUBLE
// writes up to 24), measured as digits, their widest characters; other text is measured in average
// characters, at most 24 of them.
int widestText(const dbaccess::TField& f, const QFontMetrics& fm) {
    using dbaccess::TFieldType;
    const TFieldType type = f.Desc().DataType;
    const uint64_t size = f.Desc().Size;
    const bool digits = f.IsNumeric() || type == TFieldType::ftDate || type == TFieldType::ftTime ||
                        type == TFieldType::ftDateTime || type == TFieldType::ftTimeStamp;
    if (!digits) return fm.averageCharWidth() * (size > 0 ? int(std::min<uint64_t>(size, 24)) : 16);
    uint64_t chars = size > 0 ? size : 11;
    if (type == TFieldType::ftFloat) chars = std::max<uint64_t>(chars, 24);
    return fm.horizontalAdvance(QString(int(std::min<uint64_t>(chars, 100)), u'0'));
}

}  // namespace

void TDBGrid::sizeColumns() {
    const dbaccess::TDataSet* ds = activeDataSet();
    if (!ds) return;
    const QFontMetrics cells(view_->font());
    const QFontMetrics titles(view_->horizontalHeader()->font());
    const int padding = 2 * view_->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view_) + 6;
    for (size_t i = 0; i < ds->FieldCount() && int(i) < model_->columnCount(); ++i) {
        const int width = std::max(titles.horizontalAdvance(model_->headerData(int(i), Qt::Horizontal).toString()),
                                   widestText(*ds->Fields()[i], cells));
        view_->setColumnWidth(int(i), width + padding);
    }
}

void TDBGrid::fontChanged() {
    const QFontMetrics fm(view_->font());
    const int rowHeight = fm.height() + 4;
    QHeaderView* indicator = view_->verticalHeader();
    indicator->setMinimumSectionSize(rowHeight);
    indicator->setDefaultSectionSize(rowHeight);
    int glyphs = 0;
    for (TDataSetState s : {TDataSetState::dsBrowse, TDataSetState::dsEdit, TDataSetState::dsInsert})
        glyphs = std::max(glyphs, fm.horizontalAdvance(GridModel::indicatorGlyph(s)));
    // A fixed width: the header would otherwise size itself from the rows' texts, all but one empty.
    indicator->setFixedWidth(glyphs + 2 * view_->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view_) + 4);
    sizeColumns();
}

int TDBGrid::pageRows() const {
    const int rowHeight = std::max(1, view_->verticalHeader()->defaultSectionSize());
    return std::max(1, view_->viewport()->height() / rowHeight);
}

// ---- keys and clicks ----

bool TDBGrid::keyPressed(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const auto run = [](const std::function<void()>& action) {
        guarded(action);
        return true;
    };
    switch (event->key()) {
        case Qt::Key_Up: return run([this] { up(); });
        case Qt::Key_Down: return run([this] { down(); });
        case Qt::Key_PageUp: return run([this] { moveBy(-pageRows()); });
        case Qt::Key_PageDown: return run([this] { moveBy(pageRows()); });
        case Qt::Key_Home:
        case Qt::Key_End:
            if (!ctrl) return false;  // Qt's own: first or last column
            return run([this, first = event->key() == Qt::Key_Home] {
                if (dbaccess::TDataSet* ds = activeDataSet()) first ? ds->First() : ds->Last();
            });
        case Qt::Key_Insert:
            if (mods != Qt::NoModifier) return false;
            return run([this] { insertRecord(); });
        case Qt::Key_Delete:
            if (!ctrl) return false;
            return run([this] { deleteRecord(); });
        case Qt::Key_Escape: return run([this] { cancelRecord(); });
        case Qt::Key_F2:
        case Qt::Key_Return:
        case Qt::Key_Enter: return run([this] { openEditor(nullptr); });
        default: break;
    }
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return run([this, event] { openEditor(event); });
    return false;
}

bool TDBGrid::rowClicked(const QModelIndex& index) {
    column_ = index.column();
    guarded([this, row = index.row()] { moveToRow(row); });
    syncCurrent(true, index.column());
    const dbaccess::TDataSet* ds = activeDataSet();
    return ds && ds->CurrentRecord() == index.row() && view_->currentIndex() == index;
}

void TDBGrid::currentMovedByView(const QModelIndex& current) {
    if (syncing_ || model_->FollowingDataSet() || !current.isValid()) return;
    column_ = current.column();
    const dbaccess::TDataSet* ds = activeDataSet();
    if (!ds || current.row() == ds->CurrentRecord()) return;
    guarded([this, row = current.row()] { moveToRow(row); }, TWhileNested::Skip, "the view's move of the current row");
    // Back to the data set's record when the move was refused (a save the server rejected).
    syncCurrent(true, current.column());
}

void TDBGrid::moveToRow(int row) {
    dbaccess::TDataSet* ds = activeDataSet();
    if (!ds || row == ds->CurrentRecord()) return;
    // Leaving an untouched new row removes it, and the rows below it move up by one.
    if (newRowUntouched() && row > ds->CurrentRecord()) --row;
    ds->setRecNo(row + 1);
}

void TDBGrid::up() {
    dbaccess::TDataSet* ds = activeDataSet();
    if (!ds) return;
    // Up from an empty appended row only takes it away: the last row is the one above it.
    if (newRowUntouched() && ds->CurrentRecord() == ds->RecordCount() - 1) {
        ds->Cancel();
        return;
    }
    ds->Prior();
}

void TDBGrid::down() {
    dbaccess::TDataSet* ds = activeDataSet();
    if (!ds) return;
    const bool onLast = ds->CurrentRecord() >= ds->RecordCount() - 1 && ds->FetchComplete();
    if (newRowUntouched()) {
        // Below an empty new row there is nothing to add; in the middle, dropping it is the move
        // down, as the row that was below it takes its place.
        if (!onLast) ds->Cancel();
        return;
    }
    if (!onLast) {
        ds->Next();
        return;
    }
    if (ds->CanModify()) ds->Append();
}

void TDBGrid::moveBy(int rows) {
    if (dbaccess::TDataSet* ds = activeDataSet()) ds->MoveBy(rows);
}

void TDBGrid::insertRecord() {
    if (dbaccess::TDataSet* ds = activeDataSet(); ds && ds->CanModify()) ds->Insert();
}

void TDBGrid::deleteRecord() {
    dbaccess::TDataSet* ds = activeDataSet();
    if (!ds || ds->RecordCount() == 0 || !ds->CanModify()) return;
    if (!dialogs().Confirm(QStringLiteral("Confirm"), QStringLiteral("Delete record?"))) return;
    // The dialog ran an event loop: look again.
    if ((ds = activeDataSet())) ds->Delete();
}

void TDBGrid::cancelRecord() {
    if (dbaccess::TDataSet* ds = activeDataSet()) ds->Cancel();
}

void TDBGrid::openEditor(QKeyEvent* typed) {
    dbaccess::TDataSet* ds = activeDataSet();
    if (!ds) return;
    // Typing into an empty grid starts its first row.
    if (ds->RecordCount() == 0) {
        if (!typed || !ds->CanModify()) return;
        ds->Append();
    }
    const QModelIndex index = view_->currentIndex();
    if (index.isValid()) view_->openEditor(index, typed);
}

// ---- the in-place editor ----

bool TDBGrid::editorModified() const {
    const QLineEdit* editor = delegate_->openEditor();
    return editor && editor->isModified();
}

bool TDBGrid::newRowUntouched() const {
    const dbaccess::TDataSet* ds = activeDataSet();
    return ds && ds->State() == TDataSetState::dsInsert && !ds->Modified() && !editorModified();
}

void TDBGrid::writePendingText() {
    QLineEdit* editor = delegate_->openEditor();
    if (!editor || !editor->isModified()) return;
    if (model_->writeCell(view_->currentIndex(), editor->text())) editor->setModified(false);
}

bool TDBGrid::commitEditor(QLineEdit* editor) {
    if (!editor->isModified()) return true;
    delegate_->setModelData(editor, model_.get(), view_->currentIndex());
    return !editor->isModified();
}

void TDBGrid::closeEditor() {
    if (QLineEdit* editor = delegate_->openEditor()) view_->dropEditor(editor);
}

bool TDBGrid::editorKey(QLineEdit* editor, QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The row stays in its mode; a text the field refuses keeps the editor open.
            if (commitEditor(editor)) closeEditor();
            return true;
        case Qt::Key_Escape:
            if (editor->isModified()) {
                delegate_->setEditorData(editor, view_->currentIndex());
                editor->selectAll();
            } else {
                closeEditor();
                guarded([this] { cancelRecord(); });
            }
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // Moving to another column writes the text, as Qt does for any move of the current cell.
            if (commitEditor(editor)) view_->defaultKeyPress(event);
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: return keyPressed(event);
        case Qt::Key_Insert:
            if (mods == Qt::NoModifier) return keyPressed(event);
            return false;
        case Qt::Key_Delete:
            if (mods & Qt::ControlModifier) return keyPressed(event);
            return false;
        default: return false;
    }
}

void TDBGrid::editorEdited(QLineEdit* editor) {
    bool editing = false;
    guarded([&] { editing = model_->Edit(); });
    // A data set that cannot be edited keeps its value.
    if (!editing && delegate_->openEditor() == editor) delegate_->setEditorData(editor, view_->currentIndex());
}

void TDBGrid::editorFocusLost(QLineEdit* editor, Qt::FocusReason reason) {
    // Another window coming up (a dialog, a menu) is not the focus leaving the grid, nor is a click
    // into the grid itself, which writes the text by its own move.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || view_->hasFocus()) return;
    // The text goes into the field; the row is not saved. A text the field refuses stays in the editor.
    if (commitEditor(editor) && delegate_->openEditor() == editor) closeEditor();
}

}  // namespace ui
