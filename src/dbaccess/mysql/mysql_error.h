// The one conversion of the client library's errors into the MySQL exception: number, text and
// SQL state of the last error on a link or a statement (the fallback text lives with the class).
#pragma once

#include "errors.h"
#include "mysql_api.h"

namespace dbaccess {

EC_AT_RAISE EMySQLNativeException nativeError(const MySqlApi& api, MYSQL* m) {
    const char* text = api.mysql_error(m);
    const char* state = api.mysql_sqlstate(m);
    return EMySQLNativeException(api.mysql_errno(m), text ? text : "", state ? state : "");
}
EC_AT_RAISE EMySQLNativeException nativeError(const MySqlApi& api, MYSQL_STMT* stmt) {
    const char* text = api.mysql_stmt_error(stmt);
    const char* state = api.mysql_stmt_sqlstate(stmt);
    return EMySQLNativeException(api.mysql_stmt_errno(stmt), text ? text : "", state ? state : "");
}

}  // namespace dbaccess
