/* A client library that lacks most entry points: only these two exist, so loading it must fail
   on the first missing one. Its version is a current one, so that the version is not the reason. */
void *mysql_init(void *mysql) { return mysql; }
unsigned long mysql_get_client_version(void) { return 100000; }
