// The error classes of the data-access layer and the one place where their texts are built.
// Every EDbException carries a number; its message is "[DbAccess]", the layers in brackets,
// "-", the number, ". " and the formatted template (the MySQL form has no number: see
// EMySQLNativeException).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dbaccess {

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
    EAbort() : Exception("Operation aborted") {}
    const char* ClassName() const override { return "EAbort"; }
};

// Errors of a data set's own rules (closed or empty data set, a required field left empty).
class EDataSetError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EDataSetError"; }
};

class EDbException : public Exception {
public:
    EDbException(int code, std::string message) : Exception(std::move(message)), code_(code) {}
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
    EDbEngineException(int code, std::string message, TDbCommandExceptionKind kind)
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
    EMySQLNativeException(unsigned mysqlErrorCode, std::string_view nativeText, std::string sqlState = {});
    unsigned MySQLErrorCode() const { return mysqlErrorCode_; }
    const std::string& SQLState() const { return sqlState_; }
    const char* ClassName() const override { return "EMySQLNativeException"; }

    static TDbCommandExceptionKind kindOf(unsigned mysqlErrorCode);

private:
    unsigned mysqlErrorCode_;
    std::string sqlState_;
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
    NotConnected = 345,           // connection name
    UnsupportedVersion = 1101,    // version
    NoResultSet = 308,            // data set name
    RowCount = 400,               // operation, done-word, count, reason
    CannotModify = 401,           // operation, data set name
    NoKeyToLocate = 402,          // data set name
    NotCachedUpdates = 511,       // data set name
};

// Builds "[DbAccess][Layer]...-N. text" from the template of `code` filled with `args`
// ("%s" and "%d" each take the next argument, in order).
std::string dbErrorText(DbError code, const std::vector<std::string>& args = {});
[[noreturn]] void raiseDbError(DbError code, const std::vector<std::string>& args = {});
// The place argument of 341-343, where the refused text was found: " of definition [NAME] in [FILE]",
// without the file part for a value that came from no file, empty when there is neither.
std::string definitionPlaceText(std::string_view definition, std::string_view file);

// Texts of the data set's own errors, prefixed with the data set's name.
enum class DataSetError { Closed, Empty, FieldRequired, FieldNotFound, NotEditing, BadValue };
std::string dataSetErrorText(std::string_view dataSetName, DataSetError error, std::string_view arg = {});
[[noreturn]] void raiseDataSetError(std::string_view dataSetName, DataSetError error, std::string_view arg = {});

}  // namespace dbaccess
