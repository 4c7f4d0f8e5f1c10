/*
 * Keeps a cursor over rows that are read on demand into a row store, and holds the edits of the
 * current row in a separate buffer until they are saved or dropped. Navigation first settles an
 * open edit through CheckBrowseMode, then goes to moveTo, which fetches as far as the target needs
 * and sets the Bof and Eof flags. All fetching passes through fetchWhile, so viewers hear of new
 * rows as one range. Edit, Insert and Append fill the buffer before they switch the state, because
 * cell reads turn to the buffer as soon as the state says so. The derived class does the server
 * work through the Internal methods, and notify carries the changes to the data sources.
 */
#include "dataset.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "ascii_text.h"
#include "errors.h"
#include "log.h"

namespace dbaccess {

namespace {
// Stands in the record order for the new row while it is being inserted; it is never read from
// the store, since the current record in insert mode shows the edit buffer.
constexpr TRowStore::RowId kPendingRow = std::numeric_limits<TRowStore::RowId>::max();
}  // namespace

const char* dataSetStateName(TDataSetState state) {
    switch (state) {
        case TDataSetState::dsInactive: return "dsInactive";
        case TDataSetState::dsBrowse: return "dsBrowse";
        case TDataSetState::dsEdit: return "dsEdit";
        case TDataSetState::dsInsert: return "dsInsert";
    }
    return "";
}

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
    // The loop walks a copy, so a source that takes itself out of sources_ during the call cannot
    // invalidate the iteration. The other loops over sources_ copy it for the same reason.
    for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->setDataSet(nullptr);
}

// ---- open and close ----

void TDataSet::setActive(bool active) {
    if (IsLoading()) {
        streamedActive_ = active;
        return;
    }
    if (active == Active()) return;
    if (active) doOpen();
    else doClose();
}

void TDataSet::Loaded() {
    TComponent::Loaded();
    if (streamedActive_) {
        // Cleared before the open, so an open that throws is not tried again by a later Loaded.
        streamedActive_ = false;
        setActive(true);
    }
}

void TDataSet::setColumns(const std::vector<TDbColumnDesc>& columns) {
    fields_.clear();
    fields_.reserve(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) fields_.push_back(std::make_unique<TField>(*this, i, columns[i]));
    records_.reset(columns.size());
    // A data set starts with fetching marked complete, and fetchWhile does nothing in that state.
    // InternalOpen therefore has to come through here, or the first FetchNext reads no rows.
    fetchComplete_ = false;
}

void TDataSet::doOpen() {
    BusyScope busy(*this, TDbBusyWork::Open);
    try {
        InternalOpen();
        // Set before FetchNext, since fetchWhile returns at once while the data set is inactive.
        state_ = TDataSetState::dsBrowse;
        current_ = -1;
        bof_ = eof_ = true;
        // Viewers learn of the new fields before the first rows arrive.
        notify(TDataEvent::deActiveChange);
        notify(TDataEvent::deLayoutChange);
        FetchNext();
    } catch (...) {
        // Brings back the inactive state even when the failure came in the first fetch, after
        // viewers were told of the opening. They then hear of the closing too.
        closeQuietly();
        throw;
    }
    notify(TDataEvent::deDataSetChange);
}

void TDataSet::doClose() {
    BusyScope busy(*this, TDbBusyWork::Close);
    // A row in edit or insert mode is abandoned, not saved.
    closeQuietly();
}

void TDataSet::closeQuietly() {
    // Remembered because an open that failed inside InternalOpen never became active: viewers
    // heard nothing of it and need no closing events.
    const bool wasActive = Active();
    endEditBuffer();
    InternalClose();
    state_ = TDataSetState::dsInactive;
    current_ = -1;
    bof_ = eof_ = true;
    fetchComplete_ = true;
    records_.reset(0);
    if (wasActive) {
        notify(TDataEvent::deActiveChange);
        notify(TDataEvent::deDataSetChange);
    }
    // The fields go last, so that viewers handling the events above can still reach the TField
    // objects they hold.
    fields_.clear();
}

void TDataSet::checkActive() const {
    if (!Active()) raiseDataSetError(Name(), DataSetError::Closed);
}

// ---- fields ----

TField* TDataSet::FindField(std::string_view name) const {
    // With duplicate column names the first match in column order wins.
    for (const auto& f : fields_)
        if (sameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (!f) raiseDataSetError(Name(), DataSetError::FieldNotFound, name);
    return *f;
}

// ---- fetching ----

size_t TDataSet::fetchRowset(size_t max) {
    const size_t added = InternalFetch(records_, max);
    // An empty rowset ends the result even if the derived class has not called setFetchComplete.
    if (added == 0) fetchComplete_ = true;
    else enterFirstIfNone();
    return added;
}

void TDataSet::enterFirstIfNone() {
    if (current_ >= 0) return;
    current_ = 0;
    bof_ = true;
    eof_ = false;
}

// `before` is the number of records viewers already know, and so also the index of the first new
// one. With 50 known and 80 held, the event carries 50 and the new records are 50 to 79.
void TDataSet::rowsArrived(size_t before) {
    if (records_.RecordCount() <= before) return;
    enterFirstIfNone();
    notify(TDataEvent::deRowsFetched, static_cast<long long>(before));
}

template <class More>
void TDataSet::fetchWhile(More more, size_t perCall) {
    // more() is asked here once before the first rowset and then after each one, so the loop below
    // needs no test on entry.
    if (!Active() || fetchComplete_ || !more()) return;
    BusyScope busy(*this, TDbBusyWork::Fetch);
    const size_t before = records_.RecordCount();
    // A value in rowsKnown_ marks a fetch as running. The outer fetch's value is kept, so that
    // finish can tell a nested fetch, which leaves the marker set, from the outermost one, which
    // clears it.
    const std::optional<size_t> outer = std::exchange(rowsKnown_, before);
    // Whatever a fetch nested in this one announced, all rows held are known when it ends.
    const auto finish = [&] {
        rowsArrived(*rowsKnown_);
        rowsKnown_ = outer ? std::optional(records_.RecordCount()) : std::nullopt;
    };
    const auto started = std::chrono::steady_clock::now();
    try {
        do {
            if (fetchRowset(perCall) == 0) break;
        } while (Active() && !fetchComplete_ && more());
    } catch (...) {
        // What was read before the failure stays, and viewers learn of it.
        finish();
        throw;
    }
    dbLog(logcat::query, TDbLogLevel::Debug, [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return "fetched [" + Name() + "]: " + std::to_string(records_.RecordCount() - before) + " rows in " +
               std::to_string(ms.count()) + " ms";
    });
    // Viewers hear of a bulk fetch once: a view told per rowset relays itself out every time.
    finish();
}

void TDataSet::announceRowsRead() {
    // Does nothing outside a fetch, or when viewers already know every row held.
    if (!rowsKnown_ || records_.RecordCount() <= *rowsKnown_) return;
    // The new count is stored before the event goes out, so a handler that calls back in does not
    // announce the same rows again. If a fetch began at 0 and has read 200, the event carries 0;
    // when it ends at 500, finish announces from 200.
    rowsArrived(std::exchange(*rowsKnown_, records_.RecordCount()));
}

size_t TDataSet::FetchNext() {
    const size_t before = records_.RecordCount();
    // True for the check on entry to fetchWhile and false for the one after the first rowset,
    // which gives exactly one rowset.
    bool once = true;
    fetchWhile([&] { return std::exchange(once, false); }, rowsPerFetch());
    return records_.RecordCount() - before;
}

void TDataSet::FetchAll() {
    // Every row is wanted: they are read in one go, however the store cuts them into rowsets.
    fetchWhile([] { return true; }, SIZE_MAX);
}

void TDataSet::EnsureRecords(size_t count) {
    fetchWhile([&] { return records_.RecordCount() < count; }, rowsPerFetch());
}

bool TDataSet::CellIsNull(size_t record, size_t column) const {
    if (int(record) == current_ && (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert))
        return !editValues_[column].has_value();
    return records_.isNull(record, column);
}

std::string_view TDataSet::CellBytes(size_t record, size_t column) const {
    if (int(record) == current_ && (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)) {
        // In edit mode NULL and an empty string both come back as an empty view; CellIsNull tells
        // them apart. The view points into the edit buffer, so it must not be kept past the next
        // change of that value or the end of the edit.
        const auto& v = editValues_[column];
        return v ? std::string_view(*v) : std::string_view();
    }
    return records_.cell(record, column);
}

bool TDataSet::currentIsNull(size_t column) const {
    if (current_ < 0) return true;
    return CellIsNull(size_t(current_), column);
}

std::string_view TDataSet::currentBytes(size_t column) const {
    if (current_ < 0) return {};
    return CellBytes(size_t(current_), column);
}

// ---- navigation ----

void TDataSet::moveTo(int target) {
    // Any target is accepted and brought into range. A negative one lands on the first record with
    // Bof set. One past the end lands on the last with Eof set: target 10 in a result of 8 rows
    // fetches to the end, then makes record 7 current.
    const int before = current_;
    if (target < 0) {
        target = 0;
        bof_ = true;
    } else {
        bof_ = target == 0;
    }
    EnsureRecords(size_t(target) + 1);
    const int count = RecordCount();
    eof_ = false;
    if (count == 0) {
        current_ = -1;
        bof_ = eof_ = true;
    } else if (target >= count) {
        current_ = count - 1;
        eof_ = true;
    } else {
        current_ = target;
    }
    // Carries the distance really moved, which is 0 when the cursor was already at the end it was
    // sent to.
    notify(TDataEvent::deDataSetScroll, current_ - before);
}

void TDataSet::First() {
    checkActive();
    CheckBrowseMode();
    moveTo(0);
    bof_ = true;
}

void TDataSet::Last() {
    checkActive();
    CheckBrowseMode();
    FetchAll();
    moveTo(RecordCount() - 1);
    // Set after moveTo, which clears Eof for a target that exists.
    eof_ = true;
}

void TDataSet::Next() {
    checkActive();
    CheckBrowseMode();
    // Being on the last record held is not enough while rows may still follow. In that case moveTo
    // tries to fetch one and sets Eof itself if none comes.
    const bool wasLast = current_ + 1 >= RecordCount() && fetchComplete_;
    if (wasLast) {
        eof_ = true;
        bof_ = IsEmpty();
        return;
    }
    moveTo(current_ + 1);
}

void TDataSet::Prior() {
    checkActive();
    CheckBrowseMode();
    if (current_ <= 0) {
        bof_ = true;
        eof_ = IsEmpty();
        return;
    }
    moveTo(current_ - 1);
}

int TDataSet::MoveBy(int distance) {
    checkActive();
    CheckBrowseMode();
    const int before = current_;
    if (distance == 0 || IsEmpty()) return 0;
    moveTo(current_ + distance);
    if (distance < 0 && before + distance < 0) bof_ = true;
    // The distance may be shorter than asked. From record 7 of 10, a move by 5 stops at record 9
    // and returns 2.
    return current_ - before;
}

void TDataSet::setRecNo(int recNo) {
    checkActive();
    CheckBrowseMode();
    // A RecNo of 0 or less goes to the first record and one beyond the result to the last, as
    // moveTo limits the target.
    moveTo(recNo - 1);
}

// ---- editing ----

bool TDataSet::CanModify() const { return CanInsert() || CanUpdate() || CanDelete(); }

// Must run before state_ turns to edit or insert, since cell reads then index editValues_. A new
// row starts with NULL in every column, and editOriginal_ is the baseline that setFieldValue
// compares against.
void TDataSet::beginEditBuffer(bool inserting) {
    const size_t n = fields_.size();
    if (inserting) {
        editValues_.assign(n, std::nullopt);
    } else {
        editValues_ = records_.values(size_t(current_));
    }
    editOriginal_ = editValues_;
    changed_.assign(n, false);
}

void TDataSet::endEditBuffer() {
    // Only the placeholder of an unsaved new row is erased, not a stored record. The cursor keeps
    // its index, which now holds the following row, or falls back to the last: cancelling an
    // append to 3 rows goes from record 3 to record 2.
    if (state_ == TDataSetState::dsInsert && current_ >= 0 && size_t(current_) < records_.RecordCount() &&
        records_.rowId(size_t(current_)) == kPendingRow) {
        records_.eraseRecord(size_t(current_));
        const int count = RecordCount();
        current_ = count == 0 ? -1 : std::min(current_, count - 1);
    }
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) state_ = TDataSetState::dsBrowse;
    editValues_.clear();
    editOriginal_.clear();
    changed_.clear();
}

void TDataSet::Edit() {
    checkActive();
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
    if (IsEmpty()) {
        // An empty data set has no row to edit, so the call becomes an insert and CanInsert
        // decides instead of CanUpdate.
        Insert();
        return;
    }
    if (!CanUpdate()) raiseDbError(DbError::CannotModify, {"Update", Name()});
    beginEditBuffer(false);
    state_ = TDataSetState::dsEdit;
    notify(TDataEvent::deUpdateState);
}

void TDataSet::Insert() {
    checkActive();
    CheckBrowseMode();
    if (!CanInsert()) raiseDbError(DbError::CannotModify, {"Insert", Name()});
    // Read after CheckBrowseMode, which may have cancelled an earlier insert and moved the cursor.
    // The new row goes in front of the current one.
    const int position = current_ < 0 ? 0 : current_;
    records_.insertRecord(size_t(position), kPendingRow);
    current_ = position;
    beginEditBuffer(true);
    state_ = TDataSetState::dsInsert;
    bof_ = eof_ = false;
    notify(TDataEvent::deDataSetChange);
    notify(TDataEvent::deUpdateState);
}

void TDataSet::Append() {
    checkActive();
    CheckBrowseMode();
    if (!CanInsert()) raiseDbError(DbError::CannotModify, {"Insert", Name()});
    // Fetched rows are appended to the store, so the rest of the result must be in before the
    // placeholder, or later rows would land behind the new one.
    FetchAll();
    records_.insertRecord(records_.RecordCount(), kPendingRow);
    current_ = RecordCount() - 1;
    beginEditBuffer(true);
    state_ = TDataSetState::dsInsert;
    bof_ = false;
    eof_ = true;
    notify(TDataEvent::deDataSetChange);
    notify(TDataEvent::deUpdateState);
}

void TDataSet::Cancel() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    BusyScope busy(*this, TDbBusyWork::Cancel);
    // Taken now because endEditBuffer resets the state. InternalCancel still runs with the state
    // and the buffer in place.
    const bool inserting = state_ == TDataSetState::dsInsert;
    InternalCancel();
    endEditBuffer();
    if (inserting) {
        bof_ = current_ <= 0;
        eof_ = IsEmpty();
        notify(TDataEvent::deDataSetChange);
    } else {
        notify(TDataEvent::deRecordChange);
    }
    notify(TDataEvent::deUpdateState);
}

void TDataSet::UpdateRecord() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    // Sent straight to the sources and not through notify, so pending editor text is collected
    // even while controls are disabled.
    for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->dataEvent(TDataEvent::deUpdateRecord, 0);
}

void TDataSet::CheckBrowseMode() {
    if (!Active()) return;
    for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->dataEvent(TDataEvent::deCheckBrowseMode, 0);
    // The state is looked at after the event, as a source may have ended the edit while handling
    // it.
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    // Pending editor text has to reach the fields before Modified is asked, or a row changed only
    // in an open editor would be cancelled. If Post throws, the exception also stops the move or
    // insert that called this.
    UpdateRecord();
    if (Modified()) Post();
    else Cancel();
}

void TDataSet::Post() {
    checkActive();
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
    UpdateRecord();
    const bool inserting = state_ == TDataSetState::dsInsert;
    // Checked before anything is sent: the first required field that is NULL raises and leaves the
    // row in its mode.
    if (CheckRequiredFields())
        for (const auto& f : fields_)
            if (f->Required() && !editValues_[f->Index()]) raiseDataSetError(Name(), DataSetError::FieldRequired, f->FieldName());
    BusyScope busy(*this, TDbBusyWork::Save);
    // InternalPost may write server-made values into this copy. The buffer keeps what the user
    // entered, which a failed save needs.
    TRowValues row = editValues_;
    // On failure the row stays in its mode with the user's values.
    InternalPost(inserting, editOriginal_, row, changed_);
    records_.setRecord(size_t(current_), row);
    // Cleared here and not through endEditBuffer, which in insert mode erases a record that still
    // has the placeholder id.
    editValues_.clear();
    editOriginal_.clear();
    changed_.clear();
    state_ = TDataSetState::dsBrowse;
    notify(TDataEvent::deRecordChange);
    notify(TDataEvent::deUpdateState);
    // The row is saved whatever the read-back meets; it only shows what the server made of it.
    InternalSaved(inserting, row);
}

void TDataSet::showStored(const TRowValues& stored) {
    records_.setRecord(size_t(current_), stored);
    notify(TDataEvent::deRecordChange);
}

void TDataSet::Delete() {
    checkActive();
    // A new row is not on the server yet, so deleting it only drops the placeholder.
    if (state_ == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (IsEmpty()) raiseDataSetError(Name(), DataSetError::Empty);
    if (state_ == TDataSetState::dsEdit) Cancel();
    if (!CanDelete()) raiseDbError(DbError::CannotModify, {"Delete", Name()});
    BusyScope busy(*this, TDbBusyWork::Delete);
    const TRowValues original = records_.values(size_t(current_));
    // Comes before the local erase, so a delete that throws leaves the record in place.
    InternalDelete(original);
    records_.eraseRecord(size_t(current_));
    // The row after the deleted one should become current, and it may not be fetched yet. With 50
    // rows held and record 49 deleted, this asks for 50 again; if none follows, the cursor goes to
    // record 48.
    EnsureRecords(size_t(current_) + 1);
    const int count = RecordCount();
    current_ = count == 0 ? -1 : std::min(current_, count - 1);
    bof_ = current_ <= 0;
    eof_ = count == 0;
    notify(TDataEvent::deDataSetChange);
}

bool TDataSet::isPendingRow(TRowStore::RowId id) { return id == kPendingRow; }

void TDataSet::rebaseCurrent(const TRowValues& stored, const TRowValues& sent) {
    records_.setRecord(size_t(current_), stored);
    if (state_ != TDataSetState::dsEdit) return;
    editOriginal_ = stored;
    // For a changed column with stored value 5 and sent value 4, a buffer holding 4 takes the 5
    // and is no longer changed. A buffer holding 7 was typed after the sending, so it stays and
    // counts as changed. Columns beyond the end of `sent` count as not sent.
    for (size_t i = 0; i < changed_.size(); ++i) {
        // What the user typed in this edit and the change did not send; the rest is as stored.
        const bool typed = changed_[i] && !(i < sent.size() && editValues_[i] == sent[i]);
        if (!typed) editValues_[i] = stored[i];
        changed_[i] = typed && editValues_[i] != stored[i];
    }
}

void TDataSet::setFieldValue(size_t column, std::optional<std::string> value) {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        raiseDataSetError(Name(), DataSetError::NotEditing);
    editValues_[column] = std::move(value);
    // Putting the old value back clears the mark, so CheckBrowseMode then cancels the edit instead
    // of posting it.
    changed_[column] = editValues_[column] != editOriginal_[column];
    notify(TDataEvent::deFieldChange, static_cast<long long>(column));
}

bool TDataSet::OriginalIsNull(size_t column) const {
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return !editOriginal_[column].has_value();
    return currentIsNull(column);
}

// ---- controls ----

void TDataSet::notify(TDataEvent event, long long info) {
    if (disableCount_ > 0) {
        // Events are dropped while controls are disabled, not queued; this one flag records that
        // something was missed.
        pendingChange_ = true;
        return;
    }
    for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->dataEvent(event, info);
}

void TDataSet::EnableControls() {
    // Calls nest, and the last one to match a DisableControls reports. A surplus call does
    // nothing, as the count does not go below zero.
    if (disableCount_ > 0 && --disableCount_ == 0 && pendingChange_) {
        pendingChange_ = false;
        // These two events stand in for whatever was dropped, so viewers take up the layout first
        // and then the data.
        notify(TDataEvent::deLayoutChange);
        notify(TDataEvent::deDataSetChange);
    }
}

void TDataSet::addDataSource(TDataSource* source) {
    // A source is listed once however often it is added, so it does not get an event twice.
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) sources_.push_back(source);
}

void TDataSet::removeDataSource(TDataSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

}  // namespace dbaccess
