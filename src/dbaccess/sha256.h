// SHA-256 of a byte string as lower-case hexadecimal, the form the server's SHA2(x, 256) gives: a
// large value finds its row by its digest instead of being sent back whole.
#pragma once

#include <string>
#include <string_view>

namespace dbaccess {

std::string sha256Hex(std::string_view bytes);

}  // namespace dbaccess
