// TField's reading and writing, and the checks that text written into a field of a number, date
// or time type passes: the forms the server itself shows and takes, in the column's range.
#include "field.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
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

bool TField::IsText() const {
    switch (desc_.DataType) {
        case TFieldType::ftString: case TFieldType::ftWideString: case TFieldType::ftMemo: case TFieldType::ftWideMemo:
            return true;
        default: return false;
    }
}

bool TField::IsBinary() const {
    switch (desc_.DataType) {
        case TFieldType::ftBytes: case TFieldType::ftVarBytes: case TFieldType::ftBlob: return true;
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
    if (!v) raiseDataSetError(dataSet_.Name(), DataSetError::BadInteger, {std::string(AsBytes()), FieldName()});
    return *v;
}

double TField::AsFloat() const {
    if (IsNull()) return 0;
    const std::string text = AsString();
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0')
        raiseDataSetError(dataSet_.Name(), DataSetError::BadFloat, {text, FieldName()});
    return v;
}

// ---- values written as text ----

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the text from left to right, as the checks below take it apart.
class TextReader {
public:
    explicit TextReader(std::string_view text) : text_(text) {}
    bool atEnd() const { return pos_ == text_.size(); }
    bool take(char c) {
        if (atEnd() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // One of `chars`, returned; 0 when the next character is none of them.
    char takeOneOf(std::string_view chars) {
        if (atEnd() || chars.find(text_[pos_]) == std::string_view::npos) return 0;
        return text_[pos_++];
    }
    // From `min` to `max` decimal digits; their text (empty when fewer than `min`).
    std::string_view digits(size_t min, size_t max) {
        size_t end = pos_;
        while (end < text_.size() && end - pos_ < max && isDigit(text_[end])) ++end;
        if (end - pos_ < min) return {};
        const std::string_view d = text_.substr(pos_, end - pos_);
        pos_ = end;
        return d;
    }
    bool number(size_t min, size_t max, int& value) {
        const std::string_view d = digits(min, max);
        if (d.empty()) return false;
        value = 0;
        for (char c : d) value = value * 10 + (c - '0');
        return true;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// At least `width` digits, zeros in front.
std::string padded(int v, size_t width) {
    std::string d = std::to_string(v);
    return d.size() < width ? std::string(width - d.size(), '0') + d : d;
}

int integerBytesOf(const TDbColumnDesc& d) {
    if (d.IntegerBytes > 0) return d.IntegerBytes;
    switch (d.DataType) {
        case TFieldType::ftShortint: case TFieldType::ftByte: return 1;
        case TFieldType::ftSmallint: case TFieldType::ftWord: return 2;
        case TFieldType::ftInteger: case TFieldType::ftLongWord: return 4;
        default: return 8;
    }
}

bool unsignedInteger(const TDbColumnDesc& d) {
    return d.Unsigned || d.DataType == TFieldType::ftByte || d.DataType == TFieldType::ftWord ||
           d.DataType == TFieldType::ftLongWord;
}

// A sign and decimal digits: a number, whether or not the column holds it.
bool integerForm(std::string_view t) {
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    return !t.empty() && std::all_of(t.begin(), t.end(), isDigit);
}

// The column's smallest and largest integer, for a refusal.
std::string integerRange(const TDbColumnDesc& d) {
    const int bits = 8 * integerBytesOf(d);
    if (unsignedInteger(d)) return "0 to " + std::to_string(bits >= 64 ? ~0ULL : (1ULL << bits) - 1);
    const unsigned long long top = (1ULL << (bits - 1)) - 1;
    return "-" + std::to_string(top + 1) + " to " + std::to_string(top);
}

// A sign and decimal digits within the range of the column's integer; the digits without
// leading zeros.
std::optional<std::string> integerValue(std::string_view t, const TDbColumnDesc& d) {
    if (!integerForm(t)) return std::nullopt;
    const bool negative = t.front() == '-';
    if (t.front() == '-' || t.front() == '+') t.remove_prefix(1);
    while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
    unsigned long long v = 0;
    if (std::from_chars(t.data(), t.data() + t.size(), v).ec != std::errc()) return std::nullopt;
    const int bits = 8 * integerBytesOf(d);
    if (v == 0) return std::string("0");
    unsigned long long max;
    if (unsignedInteger(d)) {
        if (negative) return std::nullopt;
        max = bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
    } else {
        max = (1ULL << (bits - 1)) - (negative ? 0 : 1);
    }
    if (v > max) return std::nullopt;
    return (negative ? "-" : "") + std::string(t);
}

// Four digits for 0000 or 1901..2155, or one or two that the server makes a year of 1970..2069.
bool yearValue(std::string_view t) {
    if (t.empty() || t.size() > 4 || t.size() == 3) return false;
    for (char c : t)
        if (!isDigit(c)) return false;
    if (t.size() <= 2) return true;
    const int y = std::atoi(std::string(t).c_str());
    return y == 0 || (y >= 1901 && y <= 2155);
}

// How a number's text fares: taken, no number at all, or a number the column cannot hold.
enum class NumberCheck { Taken, NotANumber, OutOfRange };

NumberCheck floatValue(std::string_view t, const TDbColumnDesc& d) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.front() == '+') return NumberCheck::NotANumber;
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (end != t.data() + t.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return NumberCheck::NotANumber;
    if (ec == std::errc::result_out_of_range) return NumberCheck::OutOfRange;
    if (!std::isfinite(v)) return NumberCheck::NotANumber;  // "inf", "nan": no SQL number
    if (d.DataType == TFieldType::ftSingle && std::fabs(v) > FLT_MAX) return NumberCheck::OutOfRange;
    return d.Unsigned && v < 0 ? NumberCheck::OutOfRange : NumberCheck::Taken;
}

std::string floatRange(const TDbColumnDesc& d) {
    const std::string top = d.DataType == TFieldType::ftSingle ? "3.402823466E+38" : "1.7976931348623157E+308";
    return (d.Unsigned ? "0" : "-" + top) + " to " + top;
}

// Digits with an optional point and sign, with no more digits before the point than the column
// has; more after it are rounded by the server.
NumberCheck decimalValue(std::string_view t, const TDbColumnDesc& d) {
    const bool negative = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    const size_t point = t.find('.');
    std::string_view whole = t.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
    if (whole.empty() && fraction.empty()) return NumberCheck::NotANumber;
    for (std::string_view part : {whole, fraction})
        for (char c : part)
            if (!isDigit(c)) return NumberCheck::NotANumber;
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    if (d.Precision > 0 && int(whole.size()) > d.Precision - d.Scale) return NumberCheck::OutOfRange;
    const bool zero = whole.empty() && fraction.find_first_not_of('0') == std::string_view::npos;
    return d.Unsigned && negative && !zero ? NumberCheck::OutOfRange : NumberCheck::Taken;
}

// DECIMAL(5,2) holds -999.99 to 999.99.
std::string decimalRange(const TDbColumnDesc& d) {
    if (d.Precision <= 0) return "0 or more";
    const int wholeDigits = d.Precision - d.Scale;
    const std::string top = (wholeDigits > 0 ? std::string(size_t(wholeDigits), '9') : "0") +
                            (d.Scale > 0 ? "." + std::string(size_t(d.Scale), '9') : "");
    return (d.Unsigned ? "0" : "-" + top) + " to " + top;
}

int daysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// YYYY-MM-DD (also with "/" or "."; month and day of one digit), a day of the calendar or the
// zero date; written as YYYY-MM-DD.
std::optional<std::string> readDate(TextReader& r, int* year = nullptr) {
    int y = 0, m = 0, dd = 0;
    if (!r.number(4, 4, y)) return std::nullopt;
    const char sep = r.takeOneOf("-/.");
    if (!sep || !r.number(1, 2, m) || !r.take(sep) || !r.number(1, 2, dd)) return std::nullopt;
    const bool zero = m == 0 && dd == 0 && y == 0;
    if (!zero && (m < 1 || m > 12 || dd < 1 || dd > daysIn(y, m))) return std::nullopt;
    if (year) *year = y;
    return padded(y, 4) + "-" + padded(m, 2) + "-" + padded(dd, 2);
}

// H:MM[:SS[.ffffff]] with up to `maxHours` hours; written as HH:MM:SS[.ffffff].
std::optional<std::string> readTime(TextReader& r, size_t hourDigits, int maxHours, int maxEndHours) {
    int h = 0, m = 0, sec = 0;
    if (!r.number(1, hourDigits, h) || h > maxHours || !r.take(':') || !r.number(1, 2, m) || m > 59)
        return std::nullopt;
    if (r.take(':') && (!r.number(1, 2, sec) || sec > 59)) return std::nullopt;
    std::string fraction;
    if (r.take('.')) {
        fraction = std::string(r.digits(1, 6));
        if (fraction.empty()) return std::nullopt;
    }
    // The very last hour holds no fraction of its last second.
    if (h == maxEndHours && m == 59 && sec == 59 && fraction.find_first_not_of('0') != std::string::npos)
        return std::nullopt;
    return padded(h, 2) + ":" + padded(m, 2) + ":" + padded(sec, 2) + (fraction.empty() ? "" : "." + fraction);
}

std::optional<std::string> dateValue(std::string_view t) {
    TextReader r(t);
    auto date = readDate(r);
    return date && r.atEnd() ? date : std::nullopt;
}

// TIME spans -838:59:59 to 838:59:59; with `anyHours`, a time of any number of hours is read.
std::optional<std::string> timeValue(std::string_view t, bool anyHours = false) {
    TextReader r(t);
    const bool negative = r.take('-');
    auto time = anyHours ? readTime(r, 9, 999999999, -1) : readTime(r, 3, 838, 838);
    if (!time || !r.atEnd()) return std::nullopt;
    return (negative ? "-" : "") + *time;
}

// A date, with a time of day after a blank or "T"; a TIMESTAMP holds the years 1970 to `lastYear`
// (the server checks the exact ends in its time zone).
std::optional<std::string> dateTimeValue(std::string_view t, bool timestamp, int lastYear = 2038) {
    TextReader r(t);
    int year = 0;
    auto date = readDate(r, &year);
    if (!date) return std::nullopt;
    std::string time = "00:00:00";
    if (!r.atEnd()) {
        if (!r.takeOneOf(" T")) return std::nullopt;
        auto read = readTime(r, 2, 23, -1);
        if (!read || !r.atEnd()) return std::nullopt;
        time = *read;
    }
    const bool zero = *date == "0000-00-00";
    if (timestamp && !zero && (year < 1970 || year > lastYear)) return std::nullopt;
    return *date + " " + time;
}

}  // namespace

void TField::setAsString(std::string_view text) {
    // Bytes are taken as they are: no bytes are a value of their own.
    if (IsBinary()) {
        setValue(std::string(text));
        return;
    }
    // A text typed and cleared again in a cell that had no value leaves it without one, so a new
    // row gets the server's default there.
    if (IsText()) {
        if (text.empty() && dataSet_.OriginalIsNull(index_)) setValue(std::nullopt);
        else setValue(std::string(text));
        return;
    }
    const std::string_view t = trimText(text);
    if (t.empty()) {
        setValue(std::nullopt);
        return;
    }
    const auto refuse = [&](DataSetError error) {
        raiseDataSetError(dataSet_.Name(), error, {std::string(text), FieldName()});
    };
    // A value of the column's kind that the column cannot hold: its name and range say why.
    const auto outOfRange = [&](const std::string& range) {
        raiseDataSetError(dataSet_.Name(), DataSetError::OutOfRange, {std::string(text), FieldName(), range});
    };
    // The range's text is made only for a refusal: most values typed are taken.
    const auto checkNumber = [&](NumberCheck check, DataSetError notANumber,
                                 std::string (*range)(const TDbColumnDesc&)) {
        if (check == NumberCheck::NotANumber) refuse(notANumber);
        if (check == NumberCheck::OutOfRange) outOfRange(range(desc_));
    };
    std::optional<std::string> value;
    switch (desc_.DataType) {
        case TFieldType::ftShortint: case TFieldType::ftByte: case TFieldType::ftSmallint: case TFieldType::ftWord:
        case TFieldType::ftInteger: case TFieldType::ftLongWord: case TFieldType::ftLargeint:
            if (desc_.Year) {
                if (!yearValue(t)) {
                    if (std::all_of(t.begin(), t.end(), isDigit)) outOfRange("1901 to 2155");
                    refuse(DataSetError::BadYear);
                }
                value = std::string(t);  // the server's own reading of two digits
                break;
            }
            value = integerValue(t, desc_);
            if (!value) integerForm(t) ? outOfRange(integerRange(desc_)) : refuse(DataSetError::BadInteger);
            break;
        case TFieldType::ftSingle: case TFieldType::ftFloat:
            checkNumber(floatValue(t, desc_), DataSetError::BadFloat, floatRange);
            value = std::string(t);
            break;
        case TFieldType::ftFMTBcd:
            checkNumber(decimalValue(t, desc_), DataSetError::BadDecimal, decimalRange);
            value = std::string(t);
            break;
        case TFieldType::ftDate:
            value = dateValue(t);
            if (!value) refuse(DataSetError::BadDate);
            break;
        case TFieldType::ftTime:
            value = timeValue(t);
            if (!value) timeValue(t, true) ? outOfRange("-838:59:59 to 838:59:59") : refuse(DataSetError::BadTime);
            break;
        case TFieldType::ftDateTime: case TFieldType::ftTimeStamp:
            value = dateTimeValue(t, desc_.DataType == TFieldType::ftTimeStamp, desc_.TimestampLastYear);
            if (!value && dateTimeValue(t, false))
                outOfRange(desc_.TimestampLastYear > 2038 ? "1970-01-01 00:00:01 to 2106-02-07 06:28:15"
                                                          : "1970-01-01 00:00:01 to 2038-01-19 03:14:07");
            if (!value) refuse(DataSetError::BadDateTime);
            break;
        default: value = std::string(text); break;
    }
    setValue(std::move(value));
}

void TField::setValue(std::optional<std::string> value) { dataSet_.setFieldValue(index_, std::move(value)); }

}  // namespace dbaccess
