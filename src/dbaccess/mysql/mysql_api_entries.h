// The entry points the MySQL driver takes from the client library, as an X-macro list:
// EC_MYSQL_ENTRY(name) for every one it always needs (a library that lacks any of them is refused),
// EC_MYSQL_OPTIONAL(name) for those only some settings need, checked where they are used.
// mariadb_get_infov is optional (MySQL's own library has no such call) and is not listed here.
#ifndef EC_MYSQL_OPTIONAL
#define EC_MYSQL_OPTIONAL(name) EC_MYSQL_ENTRY(name)
#define EC_MYSQL_OPTIONAL_DEFAULTED
#endif
EC_MYSQL_ENTRY(mysql_init)
EC_MYSQL_ENTRY(mysql_options)
EC_MYSQL_ENTRY(mysql_real_connect)
EC_MYSQL_ENTRY(mysql_close)
EC_MYSQL_ENTRY(mysql_errno)
EC_MYSQL_ENTRY(mysql_error)
EC_MYSQL_ENTRY(mysql_get_client_version)
EC_MYSQL_ENTRY(mysql_get_server_version)
EC_MYSQL_ENTRY(mysql_real_query)
EC_MYSQL_ENTRY(mysql_store_result)
EC_MYSQL_ENTRY(mysql_use_result)
EC_MYSQL_ENTRY(mysql_free_result)
EC_MYSQL_ENTRY(mysql_fetch_row)
EC_MYSQL_ENTRY(mysql_fetch_lengths)
EC_MYSQL_ENTRY(mysql_num_fields)
EC_MYSQL_ENTRY(mysql_num_rows)
EC_MYSQL_ENTRY(mysql_sqlstate)
EC_MYSQL_ENTRY(mysql_fetch_fields)
EC_MYSQL_ENTRY(mysql_field_count)
EC_MYSQL_ENTRY(mysql_affected_rows)
EC_MYSQL_ENTRY(mysql_stmt_init)
EC_MYSQL_ENTRY(mysql_stmt_prepare)
EC_MYSQL_ENTRY(mysql_stmt_bind_param)
EC_MYSQL_ENTRY(mysql_stmt_execute)
EC_MYSQL_ENTRY(mysql_stmt_affected_rows)
EC_MYSQL_ENTRY(mysql_stmt_insert_id)
EC_MYSQL_ENTRY(mysql_stmt_errno)
EC_MYSQL_ENTRY(mysql_stmt_error)
EC_MYSQL_ENTRY(mysql_stmt_close)
EC_MYSQL_ENTRY(mysql_stmt_result_metadata)
EC_MYSQL_ENTRY(mysql_stmt_bind_result)
EC_MYSQL_ENTRY(mysql_stmt_fetch)
EC_MYSQL_ENTRY(mysql_stmt_fetch_column)
EC_MYSQL_ENTRY(mysql_stmt_sqlstate)
EC_MYSQL_ENTRY(mysql_info)
EC_MYSQL_ENTRY(mysql_warning_count)
EC_MYSQL_ENTRY(mysql_get_character_set_info)
// UseSSL only.
EC_MYSQL_OPTIONAL(mysql_ssl_set)
// The socket, for noticing a dead link in bounded time and for leaving an unread result unread;
// without it both fall back to the library's own behaviour.
EC_MYSQL_OPTIONAL(mysql_get_socket)
// The non-blocking calls (MariaDB Connector/C), used together or not at all: with them every wait on
// the server goes through the wait hook and can be given up; without them the blocking calls above.
EC_MYSQL_OPTIONAL(mysql_real_connect_start)
EC_MYSQL_OPTIONAL(mysql_real_connect_cont)
EC_MYSQL_OPTIONAL(mysql_real_query_start)
EC_MYSQL_OPTIONAL(mysql_real_query_cont)
EC_MYSQL_OPTIONAL(mysql_store_result_start)
EC_MYSQL_OPTIONAL(mysql_store_result_cont)
EC_MYSQL_OPTIONAL(mysql_fetch_row_start)
EC_MYSQL_OPTIONAL(mysql_fetch_row_cont)
EC_MYSQL_OPTIONAL(mysql_stmt_prepare_start)
EC_MYSQL_OPTIONAL(mysql_stmt_prepare_cont)
EC_MYSQL_OPTIONAL(mysql_stmt_execute_start)
EC_MYSQL_OPTIONAL(mysql_stmt_execute_cont)
EC_MYSQL_OPTIONAL(mysql_stmt_fetch_start)
EC_MYSQL_OPTIONAL(mysql_stmt_fetch_cont)
EC_MYSQL_OPTIONAL(mysql_get_timeout_value_ms)
// Whether a link runs on TLS, for reading rows whose bytes are known to have arrived.
EC_MYSQL_OPTIONAL(mysql_get_ssl_cipher)
// The session's id, for asking the server to stop a statement that ran past CmdExecTimeout.
EC_MYSQL_OPTIONAL(mysql_thread_id)
// MariaDB Connector/C only: its exact version, where mysql_get_client_version gives a compatible one.
EC_MYSQL_OPTIONAL(mariadb_get_infov)
#ifdef EC_MYSQL_OPTIONAL_DEFAULTED
#undef EC_MYSQL_OPTIONAL
#undef EC_MYSQL_OPTIONAL_DEFAULTED
#endif
