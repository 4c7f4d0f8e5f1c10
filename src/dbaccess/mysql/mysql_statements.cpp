// The statements the link runs for the layer above: a plain statement whose result is dropped, the
// value a SHOW gives, and prepared statements with string parameters. Each is one piece of work;
// a Use-mode result still being read is finished first, so that the link is free for it.
#include "mysql_connection.h"

#include <cstdlib>

#include <utility>

#include "mysql_command.h"
#include "mysql_wire.h"

namespace dbaccess {

void TDbPhysMySQLConnection::finishPendingUse(const TDbPhysMySQLCommand* except) {
    TDbPhysMySQLCommand* pending = pendingUse_;
    if (!pending || pending == except) return;
    if (pending->OnDrainRequest) pending->OnDrainRequest();
    // Whatever the owner did not read is dropped, so the connection is free for the next statement.
    if (pendingUse_ == pending) pending->release();
}

std::optional<std::string> TDbPhysMySQLConnection::shownValue(std::string_view show) {
    const Work work(*this, true);
    if (realQuery(show) != 0) raiseError();
    MYSQL_RES* result = storeResult();
    if (!result) raiseError();
    std::optional<std::string> value;
    if (MYSQL_ROW row = fetchRow(result); row && api_.mysql_num_fields(result) >= 2) value = row[1] ? row[1] : "";
    api_.mysql_free_result(result);
    return value;
}

void TDbPhysMySQLConnection::execute(std::string_view sql) {
    finishPendingUse();
    requireLink();
    const Work work(*this, true);
    if (realQuery(sql) != 0) raiseError();
    if (api_.mysql_field_count(mysql_) > 0) {
        MYSQL_RES* r = storeResult();
        if (!r) raiseError();
        api_.mysql_free_result(r);
    }
}

namespace {

// A prepared statement with its parameters bound, closed when it goes.
class PreparedStatement {
public:
    PreparedStatement(TDbPhysMySQLConnection& link, std::string_view sql,
                      const std::vector<std::optional<std::string>>& params)
        : link_(link), api_(link.api()), stmt_(api_.mysql_stmt_init(link.handle())) {
        if (!stmt_) link.raiseError();
        try {
            bind(sql, params);
        } catch (...) {
            // A constructor that throws runs no destructor: the statement is closed here.
            api_.mysql_stmt_close(stmt_);
            throw;
        }
    }
    ~PreparedStatement() { api_.mysql_stmt_close(stmt_); }
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    void execute() {
        if (link_.stmtExecute(stmt_, packetBytes_) == 0) return;
        // Refused for its size, the statement was not run: no change in doubt.
        if (link_.RefusedTooLarge()) link_.raiseError();
        throw link_.lastError(stmt_).markSent();
    }
    int fetch() { return link_.stmtFetch(stmt_); }
    MYSQL_STMT* get() const { return stmt_; }
    [[noreturn]] void raise() const { throw link_.lastError(stmt_); }

private:
    void bind(std::string_view sql, const std::vector<std::optional<std::string>>& params) {
        if (link_.stmtPrepare(stmt_, sql) != 0) raise();
        // COM_STMT_EXECUTE: command, statement id, flags, iteration count, the NULL bitmap, the
        // types' flag and a type for each parameter, then each value with its length.
        packetBytes_ = 1 + 4 + 1 + 4 + (params.size() + 7) / 8 + 1 + 2 * params.size();
        for (const auto& p : params)
            if (p) packetBytes_ += lengthBytes(p->size()) + p->size();
        binds_.resize(params.size());
        lengths_.resize(params.size());
        nulls_.resize(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND& b = binds_[i];
            b = MYSQL_BIND{};
            b.buffer_type = MYSQL_TYPE_STRING;
            nulls_[i] = !params[i];
            b.is_null = &nulls_[i];
            if (params[i]) {
                b.buffer = const_cast<char*>(params[i]->data());
                lengths_[i] = static_cast<unsigned long>(params[i]->size());
                b.buffer_length = lengths_[i];
                b.length = &lengths_[i];
            }
        }
        if (!binds_.empty() && api_.mysql_stmt_bind_param(stmt_, binds_.data())) raise();
    }

    TDbPhysMySQLConnection& link_;
    const MySqlApi& api_;
    MYSQL_STMT* stmt_;
    std::vector<MYSQL_BIND> binds_;
    std::vector<unsigned long> lengths_;
    std::vector<my_bool> nulls_;
    uint64_t packetBytes_ = 0;
};

}  // namespace

TDbPhysMySQLConnection::ExecResult TDbPhysMySQLConnection::executePrepared(
    std::string_view sql, const std::vector<std::optional<std::string>>& params) {
    finishPendingUse();
    requireLink();
    const Work work(*this, true);
    PreparedStatement stmt(*this, sql, params);
    stmt.execute();
    ExecResult r;
    r.affected = api_.mysql_stmt_affected_rows(stmt.get());
    r.insertId = api_.mysql_stmt_insert_id(stmt.get());
    if (const char* info = api_.mysql_info(mysql_)) r.info = info;
    r.warnings = api_.mysql_warning_count(mysql_);
    return r;
}

std::vector<TDbPhysMySQLConnection::Warning> TDbPhysMySQLConnection::warnings() {
    finishPendingUse();
    requireLink();
    const Work work(*this, true);
    if (realQuery("SHOW WARNINGS") != 0) raiseError();
    MYSQL_RES* result = storeResult();
    if (!result) raiseError();
    std::vector<Warning> out;
    const bool whole = api_.mysql_num_fields(result) >= 3;
    while (MYSQL_ROW row = whole ? fetchRow(result) : nullptr)
        out.push_back({row[0] ? row[0] : "", row[1] ? unsigned(std::strtoul(row[1], nullptr, 10)) : 0u, row[2] ? row[2] : ""});
    api_.mysql_free_result(result);
    return out;
}

std::optional<std::vector<std::optional<std::string>>> TDbPhysMySQLConnection::queryPreparedRow(
    std::string_view sql, const std::vector<std::optional<std::string>>& params) {
    finishPendingUse();
    requireLink();
    const Work work(*this, true);
    PreparedStatement stmt(*this, sql, params);
    stmt.execute();
    MYSQL_RES* meta = api_.mysql_stmt_result_metadata(stmt.get());
    if (!meta) stmt.raise();
    const unsigned n = api_.mysql_num_fields(meta);
    api_.mysql_free_result(meta);
    // Every column as text; the lengths come first, the bytes column by column after.
    std::vector<MYSQL_BIND> out(n);
    std::vector<unsigned long> lengths(n);
    std::vector<my_bool> nulls(n), errors(n);
    for (unsigned i = 0; i < n; ++i) {
        out[i] = MYSQL_BIND{};
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].length = &lengths[i];
        out[i].is_null = &nulls[i];
        out[i].error = &errors[i];
    }
    if (api_.mysql_stmt_bind_result(stmt.get(), out.data())) stmt.raise();
    const int rc = stmt.fetch();
    if (rc == MYSQL_NO_DATA) return std::nullopt;
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) stmt.raise();
    std::vector<std::optional<std::string>> row(n);
    for (unsigned i = 0; i < n; ++i) {
        if (nulls[i]) continue;
        std::string value(lengths[i], '\0');
        if (lengths[i] > 0) {
            MYSQL_BIND b = MYSQL_BIND{};
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = value.data();
            b.buffer_length = lengths[i];
            unsigned long got = 0;
            b.length = &got;
            if (api_.mysql_stmt_fetch_column(stmt.get(), &b, i, 0) != 0) stmt.raise();
        }
        row[i] = std::move(value);
    }
    return row;
}

}  // namespace dbaccess
