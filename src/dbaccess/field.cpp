/*
 * Reads and writes one column's value through its data set: the getters fetch the current record's
 * bytes and convert them at each call, so no value is cached here. The writers all end in
 * setValue, which hands the value to the data set. NULL reads as 0 or as empty text, so a caller
 * who must tell it apart asks IsNull or Value.
 */
#include "field.h"

#include <charconv>
#include <cstdlib>

#include "ascii_text.h"
#include "dataset.h"
#include "errors.h"

namespace dbaccess {

const char* fieldTypeName(TFieldType type) {
    // Indexed by the enum's value, so the order must match TFieldType and a new type needs its
    // name at the same place.
    static const char* const names[] = {
        "ftUnknown", "ftString", "ftWideString", "ftShortint", "ftByte", "ftSmallint", "ftWord", "ftInteger",
        "ftLongWord", "ftLargeint", "ftBoolean", "ftSingle", "ftFloat", "ftFMTBcd", "ftDate", "ftTime",
        "ftDateTime", "ftTimeStamp", "ftBytes", "ftVarBytes", "ftBlob", "ftMemo", "ftWideMemo"};
    return names[static_cast<int>(type)];
}

bool TField::IsBlob() const {
    switch (desc_.DataType) {
        case TFieldType::ftBlob: case TFieldType::ftMemo: case TFieldType::ftWideMemo: return true;
        default: return false;
    }
}

// A YEAR column counts as numeric because the MySQL driver maps it to ftSmallint; a BIT column
// arrives as ftBytes and does not.
bool TField::IsNumeric() const {
    switch (desc_.DataType) {
        case TFieldType::ftShortint: case TFieldType::ftByte: case TFieldType::ftSmallint: case TFieldType::ftWord:
        case TFieldType::ftInteger: case TFieldType::ftLongWord: case TFieldType::ftLargeint:
        case TFieldType::ftSingle: case TFieldType::ftFloat: case TFieldType::ftFMTBcd:
            return true;
        default: return false;
    }
}

bool TField::IsNull() const { return dataSet_.currentIsNull(index_); }

std::string_view TField::AsBytes() const { return dataSet_.currentBytes(index_); }

std::optional<std::string> TField::Value() const {
    if (IsNull()) return std::nullopt;
    return AsString();
}

long long TField::AsInteger() const {
    if (IsNull()) return 0;
    const auto v = parseInteger(AsBytes());
    if (!v) raiseDataSetError(dataSet_.Name(), DataSetError::BadValue, AsBytes());
    return *v;
}

double TField::AsFloat() const {
    if (IsNull()) return 0;
    const std::string text = AsString();
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "12abc" stops at the "a" and is refused, and so is an empty
    // value.
    if (end == text.c_str() || *end != '\0') raiseDataSetError(dataSet_.Name(), DataSetError::BadValue, text);
    return v;
}

// An empty text makes a number or date NULL, but clears a text column to an empty string when its
// original value was not NULL.
void TField::setAsString(std::string_view text) {
    const bool isText = desc_.DataType == TFieldType::ftString || desc_.DataType == TFieldType::ftWideString ||
                        desc_.DataType == TFieldType::ftMemo || desc_.DataType == TFieldType::ftWideMemo;
    // A text typed and cleared again in a cell that had no value leaves it without one, so a new
    // row gets the server's default there.
    if (text.empty() && (!isText || dataSet_.OriginalIsNull(index_))) setValue(std::nullopt);
    else setValue(std::string(text));
}

void TField::setValue(std::optional<std::string> value) { dataSet_.setFieldValue(index_, std::move(value)); }

}  // namespace dbaccess
