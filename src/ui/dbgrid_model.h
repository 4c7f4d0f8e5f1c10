// GridModel: the Qt table model behind TDBGrid. It holds no rows: every cell is read from the data
// set the grid's link follows, and turned into a QString only when the view asks for it, by the
// field's CellText, which also turns an editor's text back into the field's bytes. The model
// keeps its own row count and column titles, brought into step with the data set by TDBGrid as the
// data set's events arrive, so that Qt's begin/end notifications always agree with what it reports.
// The vertical header is the row indicator. A cell the grid cannot edit in place (a geometry, a
// value too long to show whole) is not editable, and says why in EditRefusalRole.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

#include "cell_text.h"
#include "dataset.h"

namespace ui {

class GridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The most characters a cell's editor takes (an int, 0 for no limit of the column's own).
    static constexpr int MaxCharactersRole = Qt::UserRole + 1;
    // Why a cell of an editable column cannot be edited in place (a QString; empty when it can).
    static constexpr int EditRefusalRole = Qt::UserRole + 2;

    explicit GridModel(dbaccess::TDataLink& link, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Writes an editor's text into the field (guarded); false when nothing was written.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The same write, letting an error escape to the caller (the data set, when it asks for
    // pending text before a save, must see the failure). False when nothing was written.
    bool writeCell(const QModelIndex& index, const QString& text);

    // Brings rows and columns into step with the data set: a new layout resets the model, a new
    // row count inserts or removes rows at the end and repaints the rest. True when the columns
    // were rebuilt.
    bool resync();
    // Rows were fetched from record `first` on.
    bool rowsFetched(int first);
    void recordChanged(int record);
    void fieldChanged(int record, int column);
    // Repaints the indicator where it was and where it is now.
    void indicatorMoved();

    // What the indicator shows for the current record in `state`.
    static QString indicatorGlyph(dbaccess::TDataSetState state);
    // The data set the link follows while it is open; nullptr otherwise.
    dbaccess::TDataSet* dataSet() const;

private:
    bool layoutMatches() const;
    void rebuild();
    // The refusal text of EditRefusalRole.
    QString editRefusal(const QModelIndex& index) const;

    dbaccess::TDataLink& link_;
    QStringList columns_;
    // The fields' names as the server sent them, to know the layout again.
    std::vector<std::string> names_;
    // One per column, made with the columns.
    std::vector<CellText> texts_;
    bool active_ = false;
    int rows_ = 0;
    int indicatorRow_ = -1;
};

}  // namespace ui
