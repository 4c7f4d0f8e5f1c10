/*
 * Runs a statement on a link and turns its result into column descriptions and rowsets. After
 * execute, the rows take one of two paths: a stored result is read to its end into ahead_ and
 * frees the link, while a Use-mode result stays open and is registered as the link's pending use
 * until fetch reaches its end or release gives it up. The link keeps plain pointers to its
 * commands, so attach and detach keep both sides in step. Read errors surface at the end of the
 * rows, where a null row may mean either the end or a failure.
 */
#include "mysql_command.h"

#include <algorithm>
#include <cstring>

#include "ascii_text.h"
#include "errors.h"

namespace dbaccess {

namespace {

// A rowset stays under 64 KiB of cell bytes, so that its offsets take 16 bits.
constexpr size_t kRowsetBytes = 48 * 1024;
// Ends a rowset of narrow rows before the byte limit does: 4096 rows of 4 bytes are only 16 KiB.
constexpr size_t kRowsetRows = 4096;

// Binary and text columns share type codes (BLOB and TEXT, for example), so the character set
// number decides between them. An unsigned INT24 still fits ftInteger, as its largest value is
// 16777215. An unsigned LONGLONG has no field type of its own here; describe records the sign in
// Unsigned.
TFieldType fieldTypeOf(const MYSQL_FIELD& f) {
    const bool isUnsigned = f.flags & UNSIGNED_FLAG;
    const bool binary = f.charsetnr == 63;
    switch (f.type) {
        case MYSQL_TYPE_TINY: return isUnsigned ? TFieldType::ftByte : TFieldType::ftShortint;
        case MYSQL_TYPE_SHORT: return isUnsigned ? TFieldType::ftWord : TFieldType::ftSmallint;
        case MYSQL_TYPE_INT24: return TFieldType::ftInteger;
        case MYSQL_TYPE_LONG: return isUnsigned ? TFieldType::ftLongWord : TFieldType::ftInteger;
        case MYSQL_TYPE_LONGLONG: return TFieldType::ftLargeint;
        case MYSQL_TYPE_YEAR: return TFieldType::ftSmallint;
        case MYSQL_TYPE_FLOAT: return TFieldType::ftSingle;
        case MYSQL_TYPE_DOUBLE: return TFieldType::ftFloat;
        case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL: return TFieldType::ftFMTBcd;
        case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: return TFieldType::ftDate;
        case MYSQL_TYPE_TIME: return TFieldType::ftTime;
        case MYSQL_TYPE_DATETIME: return TFieldType::ftDateTime;
        case MYSQL_TYPE_TIMESTAMP: return TFieldType::ftTimeStamp;
        case MYSQL_TYPE_BIT: return TFieldType::ftBytes;
        case MYSQL_TYPE_STRING: return binary ? TFieldType::ftBytes : TFieldType::ftString;
        case MYSQL_TYPE_VARCHAR: case MYSQL_TYPE_VAR_STRING: case MYSQL_TYPE_ENUM: case MYSQL_TYPE_SET:
            return binary ? TFieldType::ftVarBytes : TFieldType::ftString;
        case MYSQL_TYPE_TINY_BLOB: case MYSQL_TYPE_BLOB: case MYSQL_TYPE_MEDIUM_BLOB: case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_GEOMETRY:
            return binary ? TFieldType::ftBlob : TFieldType::ftMemo;
        case MYSQL_TYPE_JSON: return TFieldType::ftMemo;
        case MYSQL_TYPE_NULL: return TFieldType::ftString;
        default: return TFieldType::ftUnknown;
    }
}

// What a column's type says beyond its field type: the integer's size, the character set of its
// text and its name (the server sends both in the connection's), and its size in characters, not bytes.
void describeValues(TDbColumnDesc& c, const MYSQL_FIELD& f, const TDbPhysMySQLConnection& connection) {
    switch (f.type) {
        case MYSQL_TYPE_TINY: c.IntegerBytes = 1; break;
        case MYSQL_TYPE_SHORT: case MYSQL_TYPE_YEAR: c.IntegerBytes = 2; break;
        case MYSQL_TYPE_INT24: c.IntegerBytes = 3; break;
        case MYSQL_TYPE_LONG: c.IntegerBytes = 4; break;
        case MYSQL_TYPE_LONGLONG: c.IntegerBytes = 8; break;
        // The length counts the sign and the point besides the digits.
        case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL:
            // A signed DECIMAL(10,2) arrives with length 12: less the point and the sign, that
            // gives 10. Unsigned, it arrives with 11 and only the point is taken off.
            c.Precision = int(f.length) - (f.decimals > 0 ? 1 : 0) - ((f.flags & UNSIGNED_FLAG) ? 0 : 1);
            break;
        default: break;
    }
    // YEAR shares its size and field type with a signed SHORT, so this flag is what tells them
    // apart.
    c.Year = f.type == MYSQL_TYPE_YEAR;
    // MariaDB 11.5 took TIMESTAMP to 2106; MySQL's versions have not reached 11.5.
    if (f.type == MYSQL_TYPE_TIMESTAMP && connection.ServerVersion() >= 110500) c.TimestampLastYear = 2106;
    c.Bit = f.type == MYSQL_TYPE_BIT;
    c.Spatial = f.type == MYSQL_TYPE_GEOMETRY;
    // Names come in the connection's character set, like the text of the rows.
    c.NameCharacterSet = connection.CharacterSet();
    // Depends on DataType, which describe must have set before the call.
    switch (c.DataType) {
        case TFieldType::ftBytes: case TFieldType::ftVarBytes: case TFieldType::ftBlob:
            c.CharacterSet = "binary";
            break;
        case TFieldType::ftString: case TFieldType::ftMemo:
            c.CharacterSet = connection.CharacterSet();
            // A VARCHAR(20) in a four-byte character set has length 80, and 80 / 4 gives 20. The
            // max keeps a width of 0 from dividing by zero.
            c.Size = f.length / std::max(1u, connection.CharacterMaxBytes());
            break;
        default: break;
    }
}

}  // namespace

// connection_ starts as nullptr so that attach sees a new link and its detach has nothing to
// leave.
TDbPhysMySQLCommand::TDbPhysMySQLCommand(TDbPhysMySQLConnection& connection) : connection_(nullptr) {
    attach(connection);
}

// Attaching to the present link changes nothing, and an open result survives. Otherwise the old
// link is left first, because its result must be freed through that link.
void TDbPhysMySQLCommand::attach(TDbPhysMySQLConnection& connection) {
    if (&connection == connection_) return;
    detach();
    connection_ = &connection;
    connection_->addCommand(this);
}

// release needs connection_ to free the result, so the pointer is cleared last.
void TDbPhysMySQLCommand::detach() {
    release();
    if (!connection_) return;
    connection_->removeCommand(this);
    connection_ = nullptr;
}

TDbPhysMySQLCommand::~TDbPhysMySQLCommand() { detach(); }

// The order of the first steps matters. Giving up an unread result can close the link
// (abandonUnread), so requireLink and the reading of the handle come after release and
// finishPendingUse.
bool TDbPhysMySQLCommand::execute(std::string_view sql, bool useResult, bool withMeta) {
    release();
    if (!connection_) raiseDbError(DbError::NotConnected, {"MySQL"});
    connection_->finishPendingUse(this);
    connection_->requireLink();
    const TDbPhysMySQLConnection::Work work(*connection_, true);
    const MySqlApi& api = connection_->api();
    MYSQL* m = connection_->handle();
    columns_.clear();
    affected_ = 0;
    if (connection_->realQuery(sql) != 0) connection_->raiseError();
    fieldCount_ = api.mysql_field_count(m);
    if (fieldCount_ == 0) {
        // The link is opened with CLIENT_FOUND_ROWS, so an UPDATE that matches 5 rows and changes
        // 2 counts 5.
        affected_ = api.mysql_affected_rows(m);
        return false;
    }
    // Both modes read the result as it streams in; a stored one is read to its end right here.
    result_ = api.mysql_use_result(m);
    // The field count is not zero here, so a null result is an error and not a statement without
    // rows.
    if (!result_) connection_->raiseError();
    useResult_ = useResult;
    reader_.emplace(*connection_, result_);
    describe(withMeta);
    // Registration marks the result as unread, which release checks when it chooses how to give it
    // up.
    if (useResult_) connection_->setPendingUse(this);
    else readAhead();
    return true;
}

void TDbPhysMySQLCommand::readAhead() {
    const MySqlApi& api = connection_->api();
    TRowStore::RowsetBuilder rowset(fieldCount_);
    try {
        while (MYSQL_ROW row = reader_->next()) {
            rowset.addRow(row, reader_->lengths());
            // The limits are tested after the row is added, so a rowset can pass kRowsetBytes by
            // its last row.
            if (rowset.rows() >= kRowsetRows || rowset.bytes() >= kRowsetBytes) ahead_.push(rowset.finish());
        }
        // Pushes the remainder, which has no rows when the result is empty or ended exactly at a
        // limit.
        ahead_.push(rowset.finish());
    } catch (...) {
        // This result is not the pending use, so release frees it normally and the link stays
        // open.
        release();
        throw;
    }
    // A read that fails on the way fails the statement, as a failing store of the result does.
    raiseIfReadFailed();
    // The reader works on result_, so it goes first. With result_ null, Eof depends on ahead_
    // alone.
    reader_.reset();
    api.mysql_free_result(result_);
    result_ = nullptr;
}

// Fills each column with general values first; describeValues then replaces Size and Precision
// where the type needs it. withMeta affects only InKey.
void TDbPhysMySQLCommand::describe(bool withMeta) {
    const MySqlApi& api = connection_->api();
    const MYSQL_FIELD* fields = api.mysql_fetch_fields(result_);
    columns_.reserve(fieldCount_);
    for (unsigned i = 0; i < fieldCount_; ++i) {
        const MYSQL_FIELD& f = fields[i];
        TDbColumnDesc c;
        c.Name = f.name ? f.name : "";
        c.DataType = fieldTypeOf(f);
        c.Size = f.length;
        c.Precision = int(f.length);
        c.Scale = int(f.decimals);
        c.Unsigned = f.flags & UNSIGNED_FLAG;
        c.AutoInc = f.flags & AUTO_INCREMENT_FLAG;
        c.SetByServer = f.flags & ON_UPDATE_NOW_FLAG;
        // The server supplies an auto-increment value, so the user need not.
        c.Required = (f.flags & NOT_NULL_FLAG) && !c.AutoInc;
        c.InKey = withMeta && (f.flags & PRI_KEY_FLAG);
        c.OriginTable = f.org_table ? f.org_table : "";
        c.OriginColumn = f.org_name ? f.org_name : "";
        c.Database = f.db ? f.db : "";
        // An expression such as price * 2 has no origin table or column, so it cannot be written
        // back, nor be required.
        c.ReadOnly = c.OriginTable.empty() || c.OriginColumn.empty();
        if (c.ReadOnly) c.Required = false;
        describeValues(c, f, *connection_);
        columns_.push_back(std::move(c));
    }
}

uint64_t TDbPhysMySQLCommand::StoredRowCount() const { return useResult_ ? 0 : ahead_.rowCount(); }

size_t TDbPhysMySQLCommand::fetch(TRowStore& store, size_t max) {
    if (!useResult_) {
        const size_t added = store.reveal(ahead_, max);
        if (ahead_.done()) ahead_.clear();
        return added;
    }
    // A fetch after the end finds no result and adds nothing.
    if (!result_) return 0;
    const TDbPhysMySQLConnection::Work work(*connection_, true);
    TRowStore::ChunkBuilder chunk(store);
    const unsigned n = fieldCount_;
    bool atEnd = false;
    size_t added = 0;
    while (added < max) {
        MYSQL_ROW row = reader_->next();
        // The end shows only when a read finds no row. With 100 rows and max 100, the first fetch
        // returns 100 and leaves the result open; the next returns 0 and closes it.
        if (!row) {
            atEnd = true;
            break;
        }
        chunk.addRow(row, reader_->lengths(), n);
        ++added;
        if (chunk.rows() >= kRowsetRows || chunk.bytes() >= kRowsetBytes) chunk.commit();
    }
    // The rows read so far are kept, also when a Use-mode read fails half-way.
    chunk.commit();
    if (atEnd) {
        // Read to its end: nothing is left unread on the link.
        if (connection_->pendingUse() == this) connection_->setPendingUse(nullptr);
        // The pending use is cleared before this, so the release here or inside raiseIfReadFailed
        // frees the result instead of closing the link.
        raiseIfReadFailed();
        release();
    }
    return added;
}

// Tells a failed read from a plain end of rows. The error is copied before release, whose library
// calls could change what the handle reports.
void TDbPhysMySQLCommand::raiseIfReadFailed() {
    if (!connection_->Lost() && connection_->api().mysql_errno(connection_->handle()) == 0) return;
    const EMySQLNativeException error = connection_->lastError();
    release();
    throw error;
}

// May be called repeatedly: without a result it only clears what is left. The column descriptions
// and the affected count stay until the next execute.
void TDbPhysMySQLCommand::release() {
    ahead_.clear();
    reader_.reset();
    if (!connection_) return;
    const bool unread = connection_->pendingUse() == this;
    if (result_) {
        MYSQL_RES* result = result_;
        result_ = nullptr;
        // Freeing an unread result would make the library read all its remaining rows;
        // abandonUnread shuts the socket where it can and gives up the link.
        if (unread) connection_->abandonUnread(result);
        else connection_->api().mysql_free_result(result);
    }
    if (connection_->pendingUse() == this) connection_->setPendingUse(nullptr);
}

}  // namespace dbaccess
