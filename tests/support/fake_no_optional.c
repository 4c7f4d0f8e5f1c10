/* A client library with every entry point the driver always needs and none of those only some
   settings need (mysql_ssl_set, for UseSSL). Its stubs fail: mysql_init gives no handle. Its version
   is a current one, so loading it succeeds and what a connect asks of it is what decides. */

#define mysql_get_client_version ec_fake_listed_mysql_get_client_version
#define EC_MYSQL_ENTRY(name) long name(void) { return 0; }
#define EC_MYSQL_OPTIONAL(name)
#include "mysql_api_entries.h"
#undef EC_MYSQL_OPTIONAL
#undef EC_MYSQL_ENTRY
#undef mysql_get_client_version

unsigned long mysql_get_client_version(void) { return 100000; }
