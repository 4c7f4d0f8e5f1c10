// GridModel: the Qt table model behind TDBGrid, and the one part of the grid that hears the data
// set: it holds the data link and turns the data set's events into Qt's model signals, plus a few of
// its own where Qt has none (an open editor gone stale, columns rebuilt, the current record moved).
// It holds no rows: every cell is read from the data set and turned into a QString only when the
// view asks for it, by the field's CellText, which also turns an editor's text back into the
// field's bytes. It keeps its own row count and column titles, brought into step as the events
// arrive, so that Qt's begin/end notifications always agree with what it reports.
// The vertical header is the row indicator. A cell the grid cannot edit in place (a geometry, a
// value too long to show whole) is not editable, and says why in EditRefusalRole.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "cell_text.h"
#include "dataset.h"
#include "datasource.h"

namespace ui {

class GridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Why a cell of an editable column cannot be edited in place (a QString; empty when it can).
    static constexpr int EditRefusalRole = Qt::UserRole + 2;

    explicit GridModel(QObject* parent = nullptr);
    ~GridModel() override;

    void setDataSource(dbaccess::TDataSource* source);
    dbaccess::TDataSource* DataSource() const;
    // Puts the data set into edit mode if the source allows it; true when editing.
    bool Edit();
    // Asked when the data set wants pending editor text written into the fields now (before a
    // save). A function, not a signal: its error must reach the data set, which Qt's signals
    // cannot carry.
    void setPendingTextWriter(std::function<void()> write) { writePendingText_ = std::move(write); }
    // True while the model follows an event of the data set: the view's current cell moves then
    // are the data set's, not the user's.
    bool FollowingDataSet() const { return following_; }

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

    // Repaints the indicator where it was and where it is now.
    void indicatorMoved();

signals:
    // An open editor may stand on another record, or show what is no longer pending: close it.
    void editorStale();
    // The columns were made anew from the data set's fields.
    void columnsRebuilt();
    // The data set's current record may have moved; `scroll`: bring it into view.
    void currentRecordMoved(bool scroll);

public:

    // What the indicator shows for the current record in `state`.
    static QString indicatorGlyph(dbaccess::TDataSetState state);
    // The data set the link follows while it is open; nullptr otherwise.
    dbaccess::TDataSet* dataSet() const;

private:
    class Link;
    void dataEvent(dbaccess::TDataEvent event, long long info);
    // Brings rows and columns into step with the data set: a new layout resets the model, a new
    // row count inserts or removes rows at the end and repaints the rest. True when the columns
    // were rebuilt.
    bool resync();
    // Rows were fetched from record `first` on.
    bool rowsFetched(int first);
    void recordChanged(int record);
    void fieldChanged(int record, int column);
    bool layoutMatches() const;
    void rebuild();
    // The refusal text of EditRefusalRole.
    QString editRefusal(const QModelIndex& index) const;

    std::unique_ptr<Link> link_;
    std::function<void()> writePendingText_;
    bool following_ = false;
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
