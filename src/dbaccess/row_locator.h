// TRowLocator: the one place that decides how a row of a data set is found again on the server
// for a change, a delete or a read-back, and when it cannot be.
//
// - With a key (KeyFields, else the server's primary key) the row is found by the key's values as
//   read; UpdateMode may add more columns, compared as below.
// - Without a key, by every column of the update table: each by the exact bytes the server sent
//   (its text in the connection's character set, compared as bytes, so no collation, padding or
//   rounding can make a neighbour match); NULL by IS NULL. Rows that still match are true twins,
//   the same to the user in every column, and LIMIT 1 takes one of them.
// - A column the server sets by itself (ON UPDATE, generated) never locates a keyless row.
// - A value as typed (a new row's, a changed column's) is compared as the server stores it: numbers
//   and times by value in the column's own type, anything else exactly.
// - A text the server did not send in the connection's character set cannot be compared: without a
//   key it is left out, and the rest must match one row alone (TRowCondition::LeftOut; the data set
//   counts on the server), else the change is refused with 403. Nothing to compare at all is 402.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "field.h"
#include "options.h"
#include "row_store.h"

namespace dbaccess {

// How a value as typed is compared with the value stored, when a row is looked for after a change:
// - AsStored: numbers, times, fixed binaries and bits by value in the column's own type, anything
//   else exactly;
// - ByCollation: text by the column's collation too (a CHAR drops trailing blanks, an ENUM takes its
//   member's case, an INET6 compares as an address); it finds the row only with a count of one;
// - ByValueOnly: only the columns compared by value that the server said nothing of (`doubtful`
//   names those it warned about); the others are left out, and a count of one must single it out.
enum class TValueMatch { AsStored, ByCollation, ByValueOnly };

// A search condition with its bound parameters, in order.
struct TRowCondition {
    std::string SQL;
    std::vector<std::optional<std::string>> Params;
    // Without a key, a column left out because its value cannot be compared (the error 403
    // arguments: data set, column, character set): the condition finds the row only where it
    // matches one row alone, which the data set asks the server before the change is sent.
    std::vector<std::string> LeftOut;
};

class TRowLocator {
public:
    TRowLocator(const std::vector<std::unique_ptr<TField>>& fields, const TDbUpdateOptions& options,
                std::string dataSetName);

    // Columns of the update table (the first writable column's table).
    bool writable(const TField& f) const;
    // The key: KeyFields when given, else the server's primary key; empty without one.
    std::vector<const TField*> keyFields() const;
    bool byKey() const { return !keyFields().empty(); }

    // The condition that finds the row with the values `row` (as read, or as the server now has
    // them); `changed` names the changed columns for UpdateMode upWhereChanged (none: a delete).
    TRowCondition Where(const TRowValues& row, const std::vector<bool>* changed) const;
    // The condition that finds a new row by the values it was given (`given`): its key where the
    // user or the server gave every key column, else every given column, compared as `how` says.
    // Empty when nothing was given that could find it.
    std::optional<TRowCondition> WhereGiven(const TRowValues& row, const std::vector<bool>& given,
                                            TValueMatch how = TValueMatch::AsStored,
                                            const std::vector<bool>* doubtful = nullptr) const;
    // The condition that finds the row as a change to the `changed` columns of `row` would have
    // left it: its key as it is now and every changed column compared as `how` says, with no key
    // the other columns too, exactly as read.
    TRowCondition WhereChangedTo(const TRowValues& row, const std::vector<bool>& changed,
                                 TValueMatch how = TValueMatch::AsStored, const std::vector<bool>* doubtful = nullptr) const;
    // The key as `row` holds it now, a value the user typed (`typed`) compared as stored; empty
    // without a key, or where a key column has no value to ask for.
    std::optional<TRowCondition> WhereKey(const TRowValues& row, const std::vector<bool>& typed) const;
    // Without a key, the columns that find a row: every column of the update table but those the
    // server sets by itself (ON UPDATE, generated).
    bool locates(const TField& f) const { return writable(f) && !f.Desc().SetByServer; }
    // The expression whose MIN and MAX agree over rows that hold the same value of `f`, as stored.
    std::string StoredForm(const TField& f) const;
    // The column read back in the form a result of the query sends it: text as it is, anything
    // else as the bytes of its text (a prepared statement would send numbers and times in binary).
    std::string SentForm(const TField& f) const;
    // The suffix that keeps a change to one row where matching rows can only be twins.
    std::string Limit() const { return byKey() ? std::string() : std::string(" LIMIT 1"); }

private:
    // The columns compared: the key, or with no key every writable column; UpdateMode adds more.
    std::vector<const TField*> locateFields(const std::vector<bool>* changed) const;
    // The exact comparison of the bytes as sent; false for a value that cannot be compared so.
    bool addExact(TRowCondition& c, const TField& f, const std::optional<std::string>& v) const;
    // The comparison of a value as typed with the value stored: numbers, times, fixed binaries and
    // bits by value in the column's own type (typed "2" is a stored 2.00), anything else exactly.
    bool addStored(TRowCondition& c, const TField& f, const std::optional<std::string>& v) const;
    // A value as typed, compared as `how` says; true where it is compared or rightly left out.
    bool addChanged(TRowCondition& c, const TField& f, const std::optional<std::string>& v, TValueMatch how,
                    const std::vector<bool>* doubtful) const;
    void leaveOut(TRowCondition& c, const TField& f) const;
    void addKey(TRowCondition& c, const TField& f, const std::optional<std::string>& v) const;

    const std::vector<std::unique_ptr<TField>>& fields_;
    const TDbUpdateOptions& options_;
    std::string dataSetName_;
};

std::string quoteIdentifier(std::string_view name);

}  // namespace dbaccess
