// The grid's table view and in-place editor delegate (see dbgrid_view.h).
#include "dbgrid_view.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <limits>

#include "dbgrid_model.h"
#include "errors.h"
#include "guard.h"

namespace ui {

GridView::GridView() {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // No editing on a click of the selected cell: the grid makes the clicked cell current itself, so
    // Qt would take every click for one on a selected cell, and its delayed editor would start over
    // whatever the user typed right after the click.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(true);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    // The vertical header is the indicator column: fixed rows, no row selection by clicking it.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionsClickable(false);
    // The header keeps a list entry for every row it has had, and Qt keeps the list's capacity when
    // rows go: after a large result is let go (Open again, Close) the header's state is restored from
    // a copy of its own, which holds only the rows of now.
    connect(verticalHeader(), &QHeaderView::sectionCountChanged, this, [this](int, int now) {
        peakRows_ = std::max(peakRows_, now);
        if (peakRows_ < kRowsWorthGivingBack || now > peakRows_ / 4) return;
        peakRows_ = now;
        QMetaObject::invokeMethod(this, [this] { verticalHeader()->restoreState(verticalHeader()->saveState()); },
                                  Qt::QueuedConnection);
    });
    // Titles only name the fields: clicking one neither sorts nor selects.
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
}

bool GridView::openEditor(const QModelIndex& index, QKeyEvent* typed) {
    return edit(index, typed ? QAbstractItemView::AnyKeyPressed : QAbstractItemView::EditKeyPressed, typed);
}

bool GridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (index.isValid() && (trigger & editTriggers())) {
        const QString refusal = index.data(GridModel::EditRefusalRole).toString();
        if (!refusal.isEmpty()) {
            guarded([&] { throw dbaccess::EDataSetError(refusal.toStdString()); });
            return false;
        }
    }
    return QTableView::edit(index, trigger, event);
}

void GridView::dropEditor(QWidget* editor) { closeEditor(editor, QAbstractItemDelegate::NoHint); }

QWidget* GridEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    // Long texts are shown whole (Qt's default maximum would cut them), and what is typed or
    // pasted is taken whole: a text longer than the column holds is refused, with a word, when it
    // is written into the field.
    editor->setMaxLength(std::numeric_limits<int>::max());
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    if (alignment.isValid()) editor->setAlignment(Qt::Alignment(alignment.toInt()));
    editor_ = editor;
    emit const_cast<GridEditorDelegate*>(this)->editorOpened(editor);
    return editor;
}

void GridEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(index.data(Qt::EditRole).toString());
}

void GridEditorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (line && line->isModified() && model->setData(index, line->text(), Qt::EditRole)) line->setModified(false);
}

void GridEditorDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    if (editor == editor_) editor_ = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
}

}  // namespace ui
