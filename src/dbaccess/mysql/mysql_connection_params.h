// The definition's parameters of a link, read and checked before anything is sent, so that bad
// input changes nothing: a value that makes no sense is error 343, naming the parameter and where it
// was defined. What each parameter defaults to is decided here too; openServer and the connect over
// the list (mysql_server_loop.cpp) take the values from here only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "definitions.h"
#include "server_list.h"

namespace dbaccess {

// What a link to one host of the list is made with.
struct LinkParams {
    unsigned port = 0;
    bool compress = false;
    bool useSsl = false;
    // In seconds; a read or write timeout of 0 leaves the library's own.
    unsigned loginTimeout = 0, readTimeout = 0, writeTimeout = 0;
    std::string database, user, charset, socket;
    Secret password;
};

// The parameters of a link to `at`, checked in the order Port, Compress, UseSSL, LoginTimeout,
// ReadTimeout, WriteTimeout, ResultMode; the first bad one is reported.
LinkParams linkParams(const TDbDefinition& def, const ServerAddress& at);
// `Port`: the port of every host of the list that names none of its own.
unsigned portParam(const TDbDefinition& def);
// `Server`: the hosts a connect tries, in order.
std::vector<ServerAddress> serversParam(const TDbDefinition& def);
// A timeout in seconds (LoginTimeout, ReadTimeout, WriteTimeout), `fallback` when none is given.
unsigned timeoutParam(const TDbDefinition& def, std::string_view name, unsigned fallback = 0);

}  // namespace dbaccess
