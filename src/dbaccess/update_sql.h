// The change statements a data set generates for a saved or deleted row: prepared statements
// with bound parameters and quoted identifiers, so that no value is ever written into SQL text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "field.h"
#include "options.h"
#include "row_locator.h"
#include "row_store.h"

namespace dbaccess {

struct TDbUpdateCommand {
    std::string SQL;
    std::vector<std::optional<std::string>> Params;
    // The row's condition when a column was left out of it (TRowCondition::LeftOut): it must match
    // one row alone before the statement is sent.
    std::optional<TRowCondition> SingleOut;
};

// `fields` are the data set's fields; `original` the row as read, `row` the new values.
class TDbUpdateSqlGenerator {
public:
    TDbUpdateSqlGenerator(const std::vector<std::unique_ptr<TField>>& fields, const TDbUpdateOptions& options,
                          std::string dataSetName);

    // The table the fields come from, quoted (with its database when the server names it).
    std::string UpdateTable() const;
    // Empty when an UPDATE would change nothing.
    std::optional<TDbUpdateCommand> Update(const TRowValues& original, const TRowValues& row,
                                           const std::vector<bool>& changed) const;
    TDbUpdateCommand Insert(const TRowValues& row, const std::vector<bool>& changed) const;
    TDbUpdateCommand Delete(const TRowValues& original) const;
    // Reads a saved row back: by its key as it is now (an auto-increment key as the insert gave it),
    // or, in a table without a key, by its values as `how` compares them: for a new row the values
    // it was given (`given`), for a changed one the `changed` columns so and the others as read.
    // Empty when the row cannot be asked for so.
    std::optional<TDbUpdateCommand> Refresh(const TRowValues& row, const std::vector<bool>& given, bool inserted,
                                            TValueMatch how = TValueMatch::AsStored,
                                            const std::vector<bool>* doubtful = nullptr) const;
    // Counts the rows that `where` finds (a change whose answer was lost is looked for so).
    TDbUpdateCommand Count(const TRowCondition& where) const;
    // Counts the rows that `where` finds and whether they hold the same values in every column
    // (1, else 0 or NULL), then the rows that `also` finds (0 without one): "count, twins, also".
    TDbUpdateCommand Census(const TRowCondition& where, const std::optional<TRowCondition>& also) const;
    // Counts the rows each condition finds, in one statement, a column each.
    TDbUpdateCommand Counts(const std::vector<TRowCondition>& wheres) const;
    // `where`, where it finds one row alone.
    TRowCondition Alone(TRowCondition where) const;
    // Reads the columns of RefreshFields of one row that `where` finds.
    TDbUpdateCommand ReadBack(const TRowCondition& where) const;
    const TRowLocator& Locator() const { return locator_; }
    // The fields a refresh reads, in the order of its columns.
    std::vector<const TField*> RefreshFields() const;

private:
    void addWhere(TDbUpdateCommand& cmd, const TRowValues& original, const std::vector<bool>* changed) const;

    const std::vector<std::unique_ptr<TField>>& fields_;
    TRowLocator locator_;
    const TDbUpdateOptions& options_;
    std::string dataSetName_;
};

}  // namespace dbaccess
