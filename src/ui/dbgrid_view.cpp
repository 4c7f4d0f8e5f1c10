// The grid's table view and in-place editor delegate (see dbgrid_view.h).
#include "dbgrid_view.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QValidator>

#include <algorithm>
#include <limits>

#include "dbgrid_model.h"
#include "errors.h"
#include "guard.h"

namespace ui {

namespace {

// Holds the editor to the characters its column takes. Qt's own maximum length counts UTF-16
// units, so a character beyond the Basic Multilingual Plane would count twice.
class CharacterLimit : public QValidator {
public:
    CharacterLimit(qsizetype limit, QObject* parent) : QValidator(parent), limit_(limit) {}
    State validate(QString& input, int&) const override {
        qsizetype characters = input.size();
        for (qsizetype i = 0; i + 1 < input.size(); ++i)
            if (input[i].isHighSurrogate() && input[i + 1].isLowSurrogate()) --characters;
        return characters <= limit_ ? Acceptable : Invalid;
    }

private:
    qsizetype limit_;
};

}  // namespace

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
    // Long texts are shown whole (Qt's default maximum would cut them); what the column holds
    // is the limit instead, and a keystroke or paste beyond it is refused.
    editor->setMaxLength(std::numeric_limits<int>::max());
    if (const int limit = index.data(GridModel::MaxCharactersRole).toInt(); limit > 0)
        editor->setValidator(new CharacterLimit(limit, editor));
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
