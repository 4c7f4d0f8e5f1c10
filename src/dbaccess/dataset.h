// TDataSet: the record cursor over the rows of a result, with its states (inactive, browse,
// edit, insert), navigation, on-demand fetching in rowsets, the edit buffer of the current row
// and the events its data sources pass on to the controls. What reaches the server (running the
// statement, fetching, saving and deleting rows) is left to the derived class.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "busy.h"
#include "component.h"
#include "datasource.h"
#include "field.h"
#include "row_store.h"

namespace dbaccess {

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

const char* dataSetStateName(TDataSetState state);

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner = nullptr);
    ~TDataSet() override;

    // ---- open and close ----
    bool Active() const { return state_ != TDataSetState::dsInactive; }
    // While loading the value is only recorded; Loaded acts on it.
    void setActive(bool active);
    void Open() { setActive(true); }
    void Close() { setActive(false); }
    void Loaded() override;
    TDataSetState State() const { return state_; }

    // ---- fields ----
    const std::vector<std::unique_ptr<TField>>& Fields() const { return fields_; }
    size_t FieldCount() const { return fields_.size(); }
    TField* FindField(std::string_view name) const;
    TField& FieldByName(std::string_view name) const;

    // ---- navigation (records are 0-based here, RecNo is 1-based) ----
    void First();
    void Last();  // fetches all rows
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return records_.RecordCount() == 0; }
    int RecNo() const { return current_ < 0 ? 0 : current_ + 1; }
    void setRecNo(int recNo);
    // The rows fetched so far, with a new row being inserted.
    int RecordCount() const { return int(records_.RecordCount()); }
    int CurrentRecord() const { return current_; }

    // ---- fetching ----
    bool FetchComplete() const { return fetchComplete_; }
    // Fetches the next rowset; returns the rows added (0 at the end of the result).
    size_t FetchNext();
    void FetchAll();
    // Fetches until at least `count` records are held or the result ends.
    void EnsureRecords(size_t count);
    // Tells the viewers now of the rows a fetch in progress has read so far, before a handler runs
    // from inside that fetch (the recovery's box): they then show what the data set holds.
    void announceRowsRead();

    // Cell values of any record, for viewers; the current record in edit or insert mode shows
    // its edit buffer.
    bool CellIsNull(size_t record, size_t column) const;
    std::string_view CellBytes(size_t record, size_t column) const;

    // ---- editing ----
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    bool Modified() const { return std::find(changed_.begin(), changed_.end(), true) != changed_.end(); }
    bool FieldChanged(size_t column) const { return column < changed_.size() && changed_[column]; }
    // Before leaving the record: links write pending text, then a changed row is saved and an
    // unchanged one abandoned.
    void CheckBrowseMode();
    // Asks the controls to write pending editor text into the fields.
    void UpdateRecord();
    bool CanModify() const;

    // The value of the current record (edit buffer in edit/insert mode).
    bool currentIsNull(size_t column) const;
    std::string_view currentBytes(size_t column) const;
    // A column counts as changed only while its value differs from the one at the start of the edit.
    void setFieldValue(size_t column, std::optional<std::string> value);
    // The current record's value of `column` at the start of the edit (in browse mode: now).
    bool OriginalIsNull(size_t column) const;

    // ---- controls ----
    void DisableControls() { ++disableCount_; }
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    void addDataSource(TDataSource* source);
    void removeDataSource(TDataSource* source);

    // Memory held for the rows (allocated sizes of the row store).
    size_t RowBytesHeld() const { return records_.bytesHeld(); }

protected:
    // Runs the statement and describes its columns (via setColumns); fetching comes after.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    // Appends up to `max` rows to `store`; sets fetch-complete through setFetchComplete.
    virtual size_t InternalFetch(TRowStore& store, size_t max) = 0;
    virtual size_t RowsetSize() const = 0;
    // Writes a changed or new row to the server; may update `row` with values the server made.
    virtual void InternalPost(bool inserting, const TRowValues& original, TRowValues& row,
                              const std::vector<bool>& changed) = 0;
    virtual void InternalDelete(const TRowValues& original) = 0;
    // The edit or insert is being abandoned.
    virtual void InternalCancel() {}
    // After a row is saved, in browse mode on it again: shows what the server made of it (showStored).
    // `row` is the row as saved.
    virtual void InternalSaved(bool /*inserting*/, const TRowValues& /*row*/) {}
    virtual bool CanInsert() const { return true; }
    virtual bool CanUpdate() const { return true; }
    virtual bool CanDelete() const { return true; }
    virtual bool CheckRequiredFields() const { return true; }
    // Brackets data work for the wait cursor.
    virtual void BusyBegin(TDbBusyWork) {}
    virtual void BusyEnd(TDbBusyWork) {}
    class BusyScope {
    public:
        BusyScope(TDataSet& ds, TDbBusyWork work) : ds_(ds), work_(work) { ds_.BusyBegin(work_); }
        ~BusyScope() { ds_.BusyEnd(work_); }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        TDataSet& ds_;
        TDbBusyWork work_;
    };

    void setColumns(const std::vector<TDbColumnDesc>& columns);
    void setFetchComplete(bool complete) { fetchComplete_ = complete; }
    TRowStore& rowStore() { return records_; }
    const TRowStore& rowStore() const { return records_; }
    // The current record's row id; a new row being inserted has one of its own.
    TRowStore::RowId currentRowId() const { return records_.rowId(size_t(current_)); }
    static bool isPendingRow(TRowStore::RowId id);
    // The current row as the server now holds it after a change of it was made: the record shows
    // `stored`; an edit in progress keeps what the user typed in it and the change did not send,
    // takes the stored value of every other column, and counts only the former as changed.
    void rebaseCurrent(const TRowValues& stored, const TRowValues& sent);
    // The current record, just saved, shows `stored`: the row as the server holds it.
    void showStored(const TRowValues& stored);
    // Stops fetching: rows not yet fetched are given up (the result is gone).
    void truncateFetch() { fetchComplete_ = true; }
    // Sends an event to the data sources (unless controls are disabled, which defers a change).
    void notify(TDataEvent event, long long info = 0);
    // Closes without asking the server anything further (the link to it is gone).
    void closeQuietly();

private:
    // Up to `max` rows from the result, without telling the viewers; returns the rows added.
    size_t fetchRowset(size_t max);
    size_t rowsPerFetch() const { return std::max<size_t>(1, RowsetSize()); }
    // Fetches up to `perCall` rows at a time while `more()` holds, and tells the viewers once of
    // all rows added.
    template <class More>
    void fetchWhile(More more, size_t perCall);
    void rowsArrived(size_t before);
    // Rows have come and none is current: the first becomes current.
    void enterFirstIfNone();
    void doOpen();
    void doClose();
    void checkActive() const;
    void moveTo(int record);  // after CheckBrowseMode
    void beginEditBuffer(bool inserting);
    void endEditBuffer();
    void updateBofEofAfterMove();

    std::vector<std::unique_ptr<TField>> fields_;
    TRowStore records_;
    std::vector<TDataSource*> sources_;
    TDataSetState state_ = TDataSetState::dsInactive;
    bool streamedActive_ = false;
    bool fetchComplete_ = true;
    // While a fetch runs: how many records the viewers know of.
    std::optional<size_t> rowsKnown_;
    int current_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    // The edit buffer of the current record.
    TRowValues editValues_;
    TRowValues editOriginal_;
    std::vector<bool> changed_;
    int disableCount_ = 0;
    bool pendingChange_ = false;
};

}  // namespace dbaccess
