// The grid's model: reads cells from the data set on demand and keeps Qt's view of the row and
// column counts in step with the data set's events (see dbgrid_model.h).
#include "dbgrid_model.h"

#include <QPointer>
#include <QScopedValueRollback>

#include "errors.h"
#include "guard.h"

namespace ui {

using dbaccess::TDataSetState;

class GridModel::Link : public dbaccess::TDataLink {
public:
    explicit Link(GridModel& model) : model_(model) {}
    void DataEvent(dbaccess::TDataEvent event, long long info) override { model_.dataEvent(event, info); }

private:
    GridModel& model_;
};

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent), link_(std::make_unique<Link>(*this)) {}

GridModel::~GridModel() { link_->setDataSource(nullptr); }

void GridModel::setDataSource(dbaccess::TDataSource* source) { link_->setDataSource(source); }

dbaccess::TDataSource* GridModel::DataSource() const { return link_->DataSource(); }

bool GridModel::Edit() { return link_->Edit(); }

void GridModel::dataEvent(dbaccess::TDataEvent event, long long info) {
    using dbaccess::TDataEvent;
    const dbaccess::TDataSet* ds = dataSet();
    const int current = ds ? ds->CurrentRecord() : -1;
    // Qt moves the current index itself when the rows under it go; that is no move of the user's.
    const QScopedValueRollback<bool> following(following_, true);
    switch (event) {
        case TDataEvent::deActiveChange:
        case TDataEvent::deLayoutChange:
        case TDataEvent::deDataSetChange:
            // Rows came or went: an open editor may stand on another record now.
            emit editorStale();
            if (resync()) emit columnsRebuilt();
            emit currentRecordMoved(true);
            break;
        case TDataEvent::deRowsFetched:
            // Fetched rows do not move the current row, nor scroll away from where the user scrolled.
            if (rowsFetched(int(info))) emit columnsRebuilt();
            emit currentRecordMoved(false);
            break;
        case TDataEvent::deDataSetScroll: emit currentRecordMoved(true); break;
        case TDataEvent::deRecordChange:
            // Saved or abandoned: what the editor showed is no longer pending.
            emit editorStale();
            recordChanged(current);
            emit currentRecordMoved(true);
            break;
        case TDataEvent::deFieldChange: fieldChanged(current, int(info)); break;
        case TDataEvent::deUpdateState: indicatorMoved(); break;
        case TDataEvent::deUpdateRecord:
            if (writePendingText_) writePendingText_();
            break;
        case TDataEvent::deCheckBrowseMode: break;
    }
}

QString GridModel::indicatorGlyph(TDataSetState state) {
    switch (state) {
        case TDataSetState::dsBrowse: return QStringLiteral("\u25B6");  // right-pointing triangle
        case TDataSetState::dsEdit: return QStringLiteral("\u270E");    // pencil
        case TDataSetState::dsInsert: return QStringLiteral("*");
        case TDataSetState::dsInactive: break;
    }
    return QString();
}

dbaccess::TDataSet* GridModel::dataSet() const { return link_->Active() ? link_->DataSet() : nullptr; }

int GridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int GridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const dbaccess::TDataSet* ds = dataSet();
    // The data set may be mid-way through a change whose event has not come yet (a dialog's
    // event loop paints from inside it): read only what it holds now.
    if (!ds || index.row() >= ds->RecordCount() || index.column() >= int(ds->FieldCount())) return {};
    const size_t record = size_t(index.row()), column = size_t(index.column());
    // Only the roles that convert text ask whether the column's text boundary still fits.
    const auto texts = [&] { return column < texts_.size() && texts_[column].fits(*ds->Fields()[column]); };
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            if (!texts() || ds->CellIsNull(record, column)) return QString();
            return texts_[column].toText(ds->CellBytes(record, column));
        case EditRefusalRole: return editRefusal(index);
        case Qt::TextAlignmentRole:
            if (ds->Fields()[column]->IsNumeric()) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
            return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default: return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole && section >= 0 && section < columns_.size()) return columns_[section];
        return {};
    }
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return {};
    const dbaccess::TDataSet* ds = dataSet();
    if (ds && section == ds->CurrentRecord()) return indicatorGlyph(ds->State());
    return QString();
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const dbaccess::TDataSet* ds = dataSet();
    if (ds && index.column() < int(ds->FieldCount()) && !ds->Fields()[size_t(index.column())]->ReadOnly() &&
        ds->CanModify() && editRefusal(index).isEmpty())
        f |= Qt::ItemIsEditable;
    return f;
}

QString GridModel::editRefusal(const QModelIndex& index) const {
    const dbaccess::TDataSet* ds = dataSet();
    if (!ds || index.row() >= ds->RecordCount() || index.column() >= int(ds->FieldCount()) ||
        size_t(index.column()) >= texts_.size())
        return QString();
    const size_t record = size_t(index.row()), column = size_t(index.column());
    const dbaccess::TField& field = *ds->Fields()[column];
    if (field.ReadOnly() || !ds->CanModify() || !texts_[column].fits(field)) return QString();
    // Asked for every cell painted: the common answer comes first, and cheaply.
    const bool spatial = field.Desc().Spatial;
    const size_t size = ds->CellIsNull(record, column) ? 0 : ds->CellBytes(record, column).size();
    if (!spatial && texts_[column].shownWhole(size)) return QString();
    // Named as the title shows it, whatever the connection's character set.
    const std::string name = columns_[qsizetype(column)].toStdString();
    if (spatial)
        return QString::fromStdString(dbaccess::dataSetErrorText({}, dbaccess::DataSetError::SpatialNotEditable, name));
    return QString::fromStdString(dbaccess::dataSetErrorText(
        {}, dbaccess::DataSetError::TooLongToEdit,
        std::vector<std::string>{name, std::to_string(size), std::to_string(texts_[column].wholeBytes())}));
}

bool GridModel::writeCell(const QModelIndex& index, const QString& text) {
    dbaccess::TDataSet* ds = dataSet();
    if (!ds || !index.isValid() || index.row() != ds->CurrentRecord() || index.column() >= int(ds->FieldCount()))
        return false;
    if (!link_->Edit()) return false;
    const size_t column = size_t(index.column());
    dbaccess::TField& field = *ds->Fields()[column];
    // A refusal names the column: the conversion must be the one made for this column, not one alike.
    const bool made = column < texts_.size() && texts_[column].fits(field) && names_[column] == field.FieldName();
    const std::optional<std::string> bytes = made ? texts_[column].toBytes(text) : CellText(field).toBytes(text);
    if (bytes) field.setAsString(*bytes);
    else field.Clear();
    return true;
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole) return false;
    bool written = false;
    guarded([&] { written = writeCell(index, value.toString()); }, TWhileNested::Skip, "the view's write of a cell");
    return written;
}

bool GridModel::canFetchMore(const QModelIndex& parent) const {
    const dbaccess::TDataSet* ds = dataSet();
    return !parent.isValid() && ds && !ds->FetchComplete();
}

void GridModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid()) return;
    // The new rows arrive through the data set's deRowsFetched event.
    guarded(
        [model = QPointer<GridModel>(this)] {
            if (dbaccess::TDataSet* ds = model ? model->dataSet() : nullptr; ds && !ds->FetchComplete()) ds->FetchNext();
        },
        TWhileNested::Later, "the view's fetch of more rows");
}

bool GridModel::layoutMatches() const {
    const dbaccess::TDataSet* ds = dataSet();
    if (!ds) return !active_ && columns_.isEmpty();
    if (!active_ || size_t(columns_.size()) != ds->FieldCount() || texts_.size() != ds->FieldCount()) return false;
    for (size_t i = 0; i < ds->FieldCount(); ++i)
        if (names_[i] != ds->Fields()[i]->FieldName() || !texts_[i].fits(*ds->Fields()[i])) return false;
    return true;
}

void GridModel::rebuild() {
    beginResetModel();
    columns_.clear();
    names_.clear();
    texts_.clear();
    const dbaccess::TDataSet* ds = dataSet();
    active_ = ds != nullptr;
    if (ds)
        for (const auto& f : ds->Fields()) {
            columns_.push_back(CellText::titleOf(*f));
            names_.push_back(f->FieldName());
            texts_.emplace_back(*f);
        }
    rows_ = ds ? ds->RecordCount() : 0;
    indicatorRow_ = -1;
    endResetModel();
}

bool GridModel::resync() {
    if (!layoutMatches()) {
        rebuild();
        return true;
    }
    const dbaccess::TDataSet* ds = dataSet();
    const int count = ds ? ds->RecordCount() : 0;
    // Keeping the columns (and the widths the user gave them) matters more than row identity:
    // the data set does not say where rows came or went, so the rest is simply repainted.
    if (count > rows_) {
        beginInsertRows(QModelIndex(), rows_, count - 1);
        rows_ = count;
        endInsertRows();
    } else if (count < rows_) {
        beginRemoveRows(QModelIndex(), count, rows_ - 1);
        rows_ = count;
        endRemoveRows();
    }
    if (rows_ > 0 && !columns_.isEmpty()) emit dataChanged(index(0, 0), index(rows_ - 1, int(columns_.size()) - 1));
    indicatorMoved();
    return false;
}

bool GridModel::rowsFetched(int first) {
    const dbaccess::TDataSet* ds = dataSet();
    // While a data set opens, its first rows come before its layout event.
    if (!ds || first != rows_ || !layoutMatches()) return resync();
    const int count = ds->RecordCount();
    if (count > rows_) {
        beginInsertRows(QModelIndex(), rows_, count - 1);
        rows_ = count;
        endInsertRows();
    }
    indicatorMoved();
    return false;
}

void GridModel::recordChanged(int record) {
    if (record >= 0 && record < rows_ && !columns_.isEmpty())
        emit dataChanged(index(record, 0), index(record, int(columns_.size()) - 1));
    indicatorMoved();
}

void GridModel::fieldChanged(int record, int column) {
    if (record >= 0 && record < rows_ && column >= 0 && column < columns_.size()) {
        const QModelIndex cell = index(record, column);
        emit dataChanged(cell, cell);
    }
}

void GridModel::indicatorMoved() {
    const dbaccess::TDataSet* ds = dataSet();
    const int now = ds ? ds->CurrentRecord() : -1;
    // Only the two sections concerned: a range over all rows costs the header a pass over them.
    if (indicatorRow_ >= 0 && indicatorRow_ < rows_ && indicatorRow_ != now)
        emit headerDataChanged(Qt::Vertical, indicatorRow_, indicatorRow_);
    if (now >= 0 && now < rows_) emit headerDataChanged(Qt::Vertical, now, now);
    indicatorRow_ = now;
}

}  // namespace ui
