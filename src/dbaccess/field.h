// TField: one column of a data set, made from the result's metadata at every open. A field
// reads its value from the data set's current record (or the row being edited) as the bytes
// the server sent; conversions happen only when asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbaccess {

class TDataSet;

enum class TFieldType {
    ftUnknown, ftString, ftWideString, ftShortint, ftByte, ftSmallint, ftWord, ftInteger, ftLongWord,
    ftLargeint, ftBoolean, ftSingle, ftFloat, ftFMTBcd, ftDate, ftTime, ftDateTime, ftTimeStamp,
    ftBytes, ftVarBytes, ftBlob, ftMemo, ftWideMemo
};

const char* fieldTypeName(TFieldType type);

// What the driver reports of a result column.
struct TDbColumnDesc {
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    uint64_t Size = 0;       // characters for strings, bytes for binaries
    int Precision = 0;
    int Scale = 0;
    bool InKey = false;      // part of the primary key of its table
    bool Required = false;   // the server accepts no NULL (never an auto-increment column)
    bool AutoInc = false;
    bool ReadOnly = false;   // computed, not a column of a table
    bool Unsigned = false;
    std::string OriginTable;
    std::string OriginColumn;
    std::string Database;
};

class TField {
public:
    TField(TDataSet& dataSet, size_t index, TDbColumnDesc desc) : dataSet_(dataSet), index_(index), desc_(std::move(desc)) {}

    const std::string& FieldName() const { return desc_.Name; }
    TFieldType DataType() const { return desc_.DataType; }
    size_t Index() const { return index_; }
    const TDbColumnDesc& Desc() const { return desc_; }
    bool Required() const { return desc_.Required; }
    bool IsKey() const { return desc_.InKey; }
    bool AutoInc() const { return desc_.AutoInc; }
    bool ReadOnly() const { return desc_.ReadOnly; }
    // Text, memo and binary large objects: never used to find a row.
    bool IsBlob() const;
    bool IsNumeric() const;
    TDataSet& DataSet() const { return dataSet_; }

    bool IsNull() const;
    // The value as the server sent it; empty for NULL.
    std::string_view AsBytes() const;
    std::string AsString() const { return std::string(AsBytes()); }
    std::optional<std::string> Value() const;
    long long AsInteger() const;  // raises for a value that is no integer
    double AsFloat() const;

    // Writing needs the data set in edit or insert mode; an empty text for a non-string field is NULL.
    void setAsString(std::string_view text);
    void setValue(std::optional<std::string> value);
    void Clear() { setValue(std::nullopt); }

private:
    TDataSet& dataSet_;
    size_t index_;
    TDbColumnDesc desc_;
};

}  // namespace dbaccess
