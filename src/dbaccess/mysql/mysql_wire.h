// What things take on the wire of the client/server protocol, for the driver's estimates of the
// bytes a row or a statement's packet takes.
#pragma once

#include <cstdint>

namespace dbaccess {

// The bytes of a length-coded length on the wire (a cell's, a parameter's).
inline uint64_t lengthBytes(uint64_t n) { return n < 251 ? 1 : n < 65536 ? 3 : n < 16777216 ? 4 : 9; }

}  // namespace dbaccess
