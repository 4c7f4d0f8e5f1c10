// The error classes of the data-access layer and the one place where their texts are built.
// Every EDbException carries a number; its message is "[DbAccess]", the layers in brackets,
// "-", the number, ". " and the formatted template (the MySQL form has no number: see
// EMySQLNativeException).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dbaccess {

// Constructors and raise helpers are folded into the code that raises, so that the address the
// base constructor notes is the raise site's own, not that of a shared helper.
#define EC_AT_RAISE __attribute__((always_inline)) inline

class Exception : public std::exception {
public:
    // Out of line on purpose: it notes the code address of the raise (its caller).
    explicit Exception(std::string message);
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // The class name as the error displays show it.
    virtual const char* ClassName() const { return "Exception"; }
    // Where in the code the error was raised, for the last-resort error box.
    const void* RaiseAddress() const { return raiseAddress_; }

private:
    std::string message_;
    const void* raiseAddress_;
};

// The silent abort: ends an operation and is shown by nothing.
class EAbort : public Exception {
public:
    EC_AT_RAISE EAbort() : Exception("Operation aborted") {}
    const char* ClassName() const override { return "EAbort"; }
};

// Errors of a data set's own rules (closed or empty data set, a required field left empty).
class EDataSetError : public Exception {
public:
    EC_AT_RAISE explicit EDataSetError(std::string message) : Exception(std::move(message)) {}
    const char* ClassName() const override { return "EDataSetError"; }
};

class EDbException : public Exception {
public:
    EC_AT_RAISE EDbException(int code, std::string message) : Exception(std::move(message)), code_(code) {}
    int ErrorCode() const { return code_; }
    const char* ClassName() const override { return "EDbException"; }

private:
    int code_;
};

enum class TDbCommandExceptionKind {
    ekOther,
    ekNoDataFound,
    ekTooManyRows,
    ekRecordLocked,
    ekUKViolated,
    ekFKViolated,
    ekObjNotExists,
    ekUserPwdInvalid,
    ekUserPwdExpired,
    ekUserPwdWillExpire,
    ekCmdAborted,
    ekServerGone,
    ekServerOutput,
    ekArrExecMalfunc,
    ekInvalidParams
};

class EDbEngineException : public EDbException {
public:
    EC_AT_RAISE EDbEngineException(int code, std::string message, TDbCommandExceptionKind kind)
        : EDbException(code, std::move(message)), kind_(kind) {}
    TDbCommandExceptionKind Kind() const { return kind_; }
    const char* ClassName() const override { return "EDbEngineException"; }

private:
    TDbCommandExceptionKind kind_;
};

// An error reported by the MySQL client library or server (number 1100).
class EMySQLNativeException : public EDbEngineException {
public:
    // `nativeText` is the library's or server's own text; the message is built from it.
    EC_AT_RAISE EMySQLNativeException(unsigned mysqlErrorCode, std::string_view nativeText, std::string sqlState = {})
        : EDbEngineException(1100, messageOf(nativeText), kindOf(mysqlErrorCode, sqlState)),
          mysqlErrorCode_(mysqlErrorCode),
          sqlState_(std::move(sqlState)) {}
    // The code and the library's or server's own text, as an administrator reads them in a log.
    std::string NativeText() const;
    unsigned MySQLErrorCode() const { return mysqlErrorCode_; }
    const std::string& SQLState() const { return sqlState_; }
    const char* ClassName() const override { return "EMySQLNativeException"; }
    // Met once a change statement had been sent to run: if the link is lost, whether the server
    // made the change is unknown.
    EMySQLNativeException& markSent() {
        sent_ = true;
        return *this;
    }
    bool OutcomeUnknown() const { return sent_ && Kind() == TDbCommandExceptionKind::ekServerGone; }

    // A connection exception (SQL state class 08: a Galera node outside the primary component, a
    // server shutting down) is a lost link too: another server may serve the next connect.
    static TDbCommandExceptionKind kindOf(unsigned mysqlErrorCode, std::string_view sqlState = {});
    // "[DbAccess][Phys][MySQL] " and the library's or server's text (a fixed one when it gave none).
    static std::string messageOf(std::string_view nativeText);

private:
    unsigned mysqlErrorCode_;
    std::string sqlState_;
    bool sent_ = false;
};

// Numbers of the layer's own errors; their layers and templates live in errors.cpp.
enum class DbError {
    DefNotFound = 254,            // definition name, file
    DefFileBad = 255,             // file, line number, reason
    DriverNotRegistered = 300,    // driver id, hint
    VendorLibLoad = 314,          // path, system reason, bitness
    VendorLibEntry = 315,         // missing names
    DriverIdNotDefined = 340,     // -
    UnknownOption = 341,          // group.option, place
    BadOptionValue = 342,         // value, group.option, place
    BadParamValue = 343,          // value, parameter, place
    UnknownSecurityParam = 344,   // parameter, place, the parameter meant
    NotConnected = 345,           // connection name
    UnsupportedVersion = 1101,    // version
    NoResultSet = 308,            // data set name
    RowCount = 400,               // operation, done-word, count, reason
    CannotModify = 401,           // operation, data set name
    NoKeyToLocate = 402,          // data set name
    RowNotFoundAgain = 403,       // data set name, field, character set
    InsertInDoubt = 404,          // data set name; also the question put to the user
    ChangeInDoubt = 405,          // operation, data set name; also the question put to the user
    // Shown as 403 too: a row without a key that the server does not find as the grid shows it.
    RowNotSingledOut = 4030,      // data set name, why
    ValueTooLarge = 406,          // the statement's bytes, the server's max_allowed_packet
    NotReadBack = 407,            // data set name
    SavedChanged = 408,           // data set name, a line for each warning; a notice, not raised
    NotCachedUpdates = 511,       // data set name
};

// The number an error is shown and raised with (two errors may share one).
int dbErrorNumber(DbError code);
// Builds "[DbAccess][Layer]...-N. text" from the template of `code` filled with `args`
// ("%s" and "%d" each take the next argument, in order).
std::string dbErrorText(DbError code, const std::vector<std::string>& args = {});
// The filled template alone, for a question put to the user.
std::string dbQuestionText(DbError code, const std::vector<std::string>& args = {});
[[noreturn]] EC_AT_RAISE void raiseDbError(DbError code, const std::vector<std::string>& args = {}) {
    throw EDbException(dbErrorNumber(code), dbErrorText(code, args));
}
// The arguments of error 400 for `operation` ("Insert", "Update", "Delete") that affected `count`
// rows; the server's own word on the statement stands as the reason where it says more than the
// row counts ("Rows matched: 0  Changed: 0  Warnings: 0" only repeats the count).
std::vector<std::string> rowCountArgs(std::string_view operation, uint64_t count, std::string_view serverSaid);
// The hint of error 300: how a driver ID comes to be served.
std::string driverNotRegisteredHint(std::string_view driverDefFile);
// The place argument of 341-343, where the refused text was found: " of definition [NAME] in [FILE]",
// without the file part for a value that came from no file, empty when there is neither.
std::string definitionPlaceText(std::string_view definition, std::string_view file);

// A text for a message: its first `mostCharacters` characters (UTF-8) and "…" when it is longer.
std::string shortenedText(std::string_view text, size_t mostCharacters);

// Texts of the data set's own errors, the rules' ones prefixed with the data set's name. The
// value errors take the text as it was written into the field, and name the field: with many
// columns, the user must see which cell was refused. A long text is quoted in part.
enum class DataSetError {
    Closed, Empty, FieldRequired, FieldNotFound, NotEditing,
    BadInteger, BadFloat, BadDecimal, BadDate, BadTime, BadDateTime, BadYear, BadBinary,  // the text, the field
    OutOfRange,         // the text, the field, the column's range
    NotInCharacterSet,  // the character, the field, the character set
    TooManyCharacters,  // the text, the field, the most characters it holds
    TooManyBytes,       // the text, the field, the most bytes it holds
    TooLongToEdit,      // the field, its bytes, the most the grid edits
    SpatialNotEditable, // the field
};
std::string dataSetErrorText(std::string_view dataSetName, DataSetError error, const std::vector<std::string>& args);
inline std::string dataSetErrorText(std::string_view dataSetName, DataSetError error, std::string_view arg = {}) {
    return dataSetErrorText(dataSetName, error, std::vector<std::string>{std::string(arg)});
}
[[noreturn]] EC_AT_RAISE void raiseDataSetError(std::string_view dataSetName, DataSetError error,
                                                const std::vector<std::string>& args) {
    throw EDataSetError(dataSetErrorText(dataSetName, error, args));
}
[[noreturn]] EC_AT_RAISE void raiseDataSetError(std::string_view dataSetName, DataSetError error,
                                                std::string_view arg = {}) {
    throw EDataSetError(dataSetErrorText(dataSetName, error, arg));
}

}  // namespace dbaccess
