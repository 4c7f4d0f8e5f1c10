// TDbPhysMySQLCommand: one statement and its result on a driver link, the initiator a recovery
// names for a statement or a fetch. It describes the result's columns (the type mapping) and hands
// its rows to a data set's store, a rowset at a time.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "field.h"
#include "mysql_connection.h"
#include "row_store.h"

namespace dbaccess {

// One statement and its result on a driver connection: the initiator of a statement or a fetch.
class TDbPhysMySQLCommand : public TObject {
public:
    explicit TDbPhysMySQLCommand(TDbPhysMySQLConnection& connection);
    ~TDbPhysMySQLCommand() override;

    // Runs `sql`. True when it returned a result set, whose columns are then described. Without
    // `useResult` every row is read at once into rowsets of the command's own, which fetch then
    // moves into the data set's store: the rows are held once and the connection is free at once.
    bool execute(std::string_view sql, bool useResult, bool withMeta);
    const std::vector<TDbColumnDesc>& Columns() const { return columns_; }
    // Total rows of a stored result (unknown, 0, for a Use-mode one).
    uint64_t StoredRowCount() const;
    // Appends up to `max` rows to `store`: a Use-mode result's next rows as one rowset read now,
    // a stored result's next rows by moving the rowsets read at execute.
    size_t fetch(TRowStore& store, size_t max);
    bool Eof() const { return result_ == nullptr && ahead_.done(); }
    // Gives up the result (unread rows of a Use-mode result are read and dropped by the library).
    void release();
    uint64_t AffectedRows() const { return affected_; }

    // Called when another statement must run while this Use-mode result is unread.
    std::function<void()> OnDrainRequest;
    // Moves the command to another link (after a reconnect); the old result is given up.
    void attach(TDbPhysMySQLConnection& connection);
    // Gives up the result and the link (the link is going).
    void detach();

private:
    void describe(bool withMeta);
    void readAhead();
    // At the end of a result: the error that ended the read, if one did, with the result given up.
    void raiseIfReadFailed();

    TDbPhysMySQLConnection* connection_;  // nullptr once its link is gone
    MYSQL_RES* result_ = nullptr;  // a Use-mode result still being read
    std::optional<TDbPhysMySQLConnection::RowReader> reader_;  // its rows, while result_ is set
    TRowStore::ReadAhead ahead_;    // a stored result's rows not yet in the data set
    bool useResult_ = false;
    unsigned fieldCount_ = 0;
    uint64_t affected_ = 0;
    std::vector<TDbColumnDesc> columns_;
};

}  // namespace dbaccess
