/* A client library with every entry point the driver always needs, as do-nothing stubs, that reports
   the old version 3.0.0 and has none of the optional ones (no mariadb_get_infov), so the version
   check has only this number to go on. */

/* The guard renames the stub the list would make, so that the real definition below can exist. */
#define mysql_get_client_version ec_fake_listed_mysql_get_client_version
#define EC_MYSQL_ENTRY(name) void name(void) {}
#define EC_MYSQL_OPTIONAL(name)
#include "mysql_api_entries.h"
#undef EC_MYSQL_OPTIONAL
#undef EC_MYSQL_ENTRY
#undef mysql_get_client_version

unsigned long mysql_get_client_version(void) { return 30000; }
