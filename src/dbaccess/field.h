// TField: one column of a data set, made from the result's metadata at every open. A field
// reads its value from the data set's current record (or the row being edited) as the bytes
// the server sent; conversions happen only when asked for. Text written into a field of a
// number, date or time type is checked here, so a value the column cannot hold is refused
// before anything is sent.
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
    int Precision = 0;       // DECIMAL: digits in all
    int Scale = 0;           // DECIMAL: digits after the point; times: digits of the fraction
    int IntegerBytes = 0;    // integer columns: bytes of the stored value (MEDIUMINT: 3)
    bool Year = false;       // a YEAR column (a small integer whose values are years)
    bool Bit = false;        // a BIT column: its bytes are a number, compared by the server as one
    bool Spatial = false;    // a geometry, whose bytes are the server's own form (SRID and WKB)
    // A TIMESTAMP's last year: 2038, or 2106 on a server whose TIMESTAMP runs to 2106-02-07 (MariaDB 11.5 on).
    int TimestampLastYear = 2038;
    // The character set the column's text arrives in and is written back in: the connection's
    // ("utf8mb4", "latin1"...); "binary" for bytes that are no text. Empty for numbers, dates
    // and times, whose text is ASCII.
    std::string CharacterSet;
    // The character set the server names the column in (the connection's); empty is UTF-8.
    std::string NameCharacterSet;
    bool InKey = false;      // part of the primary key of its table
    bool Required = false;   // the server accepts no NULL (never an auto-increment column)
    bool AutoInc = false;
    bool ReadOnly = false;   // computed, not a column of a table
    // The server sets it by itself: at every update (ON UPDATE CURRENT_TIMESTAMP), or from other
    // columns (a generated column, which the data set learns of from the server's catalog).
    bool SetByServer = false;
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
    void markSetByServer() { desc_.SetByServer = true; }
    bool Required() const { return desc_.Required; }
    bool IsKey() const { return desc_.InKey; }
    bool AutoInc() const { return desc_.AutoInc; }
    bool ReadOnly() const { return desc_.ReadOnly; }
    // Text, memo and binary large objects: never used to find a row.
    bool IsBlob() const;
    bool IsNumeric() const;
    // Text in the connection's character set (strings and memos).
    bool IsText() const;
    // Bytes that are no text (binary strings and blobs, bits).
    bool IsBinary() const;
    const std::string& CharacterSet() const { return desc_.CharacterSet; }
    TDataSet& DataSet() const { return dataSet_; }

    bool IsNull() const;
    // The value as the server sent it; empty for NULL.
    std::string_view AsBytes() const;
    std::string AsString() const { return std::string(AsBytes()); }
    std::optional<std::string> Value() const;
    long long AsInteger() const;  // raises for a value that is no integer
    double AsFloat() const;

    // Writing needs the data set in edit or insert mode; an empty text for a non-string field is
    // NULL. For numbers, dates and times the text must be a value the column holds (raises
    // EDataSetError otherwise); it is stored in the form the server itself shows.
    void setAsString(std::string_view text);
    void setValue(std::optional<std::string> value);
    void Clear() { setValue(std::nullopt); }

private:
    TDataSet& dataSet_;
    size_t index_;
    TDbColumnDesc desc_;
};

}  // namespace dbaccess
