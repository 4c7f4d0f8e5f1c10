// The MySQL driver, in its three parts: the driver link that says which client library to load
// (mysql_driver_link.h), the link to a server (mysql_connection.h) and the statement with its
// result (mysql_command.h). Errors of the client library or server become EMySQLNativeException
// with their kind; a lost connection has the kind ekServerGone and is handled by the connection
// component's recovery.
#pragma once

#include "mysql_command.h"
#include "mysql_connection.h"
#include "mysql_driver_link.h"
