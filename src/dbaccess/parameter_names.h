// The parameters a MySQL connection definition may hold, for telling an administrator about a
// name that nothing reads (a typo, or a name from another program: "Host" for "Server").
#pragma once

#include <string>
#include <string_view>

namespace dbaccess {

// True for a parameter the connection or its driver reads (names compared without regard to case;
// option assignments such as "FetchOptions.RowsetSize" count as known: they are checked on their own).
bool isKnownConnectionParameter(std::string_view name);
// The known parameter nearest to `name`, for the warning; empty when none is near.
std::string nearestConnectionParameter(std::string_view name);
// For a parameter that is not known: the TLS parameter (UseSSL, SSL_ca, SSL_capath, SSL_cert, SSL_key,
// SSL_cipher) it is a slip for ("Use_SSL", "UseTLS", "SSL-CA"...), the nearest one for any other name
// about TLS ("SSLMode"), or empty. Such a parameter is not ignored: a session meant to be encrypted
// must not open in plain text.
std::string meantSecurityParameter(std::string_view name);

}  // namespace dbaccess
