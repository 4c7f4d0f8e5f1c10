// The TLS of a link, set up on the library's handle before it connects when the definition has
// UseSSL: the key, certificate and CAs it names, and TLS or no session at all, with the server's
// certificate and host name checked. The library's differences between versions are met here.
#include "mysql_connection.h"

#include <cstdlib>
#include <string>

namespace dbaccess {

namespace {

// The folder of the system's CAs as OpenSSL finds it: SSL_CERT_DIR, else Debian's.
std::string systemCaDirectory() {
    const char* dir = std::getenv("SSL_CERT_DIR");
    return dir && *dir ? dir : "/etc/ssl/certs";
}

}  // namespace

void TDbPhysMySQLConnection::setUpTls(MYSQL* m, const TDbDefinition& def, bool accountHasPassword) const {
    auto opt = [&](const char* name) -> std::string { return def.value(name); };
    const std::string key = opt("SSL_key"), cert = opt("SSL_cert"), ca = opt("SSL_ca"), cipher = opt("SSL_cipher");
    std::string capath = opt("SSL_capath");
    // Connector/C 3.4 takes a certificate that no CA it knows has signed when the server proves it
    // with the account's password, and takes any certificate for an account without one. With no
    // password the system's CAs are named, so that they vouch for the certificate as in 3.3.
    if (ca.empty() && capath.empty() && !accountHasPassword) capath = systemCaDirectory();
    auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    api_.mysql_ssl_set(m, orNull(key), orNull(cert), orNull(ca), orNull(capath), orNull(cipher));
    // TLS or no session: Connector/C 3.3 goes on in plain text with a server that has no TLS even
    // under SSL_ENFORCE; only the check of the certificate and its host name refuses that (2026).
    const my_bool on = 1;
    if (api_.mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on) != 0 ||
        api_.mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on) != 0) {
        api_.mysql_close(m);
        throw EMySQLNativeException(2026, "TLS/SSL error: the client library cannot verify the server's "
                                          "certificate, so UseSSL cannot be honoured");
    }
}

}  // namespace dbaccess
