// The reader of a result's rows (TDbPhysMySQLConnection::RowReader). While the bytes already arrived
// on the socket (FIONREAD) are known to hold the next row, the library's plain call reads it, as it
// cannot wait then; otherwise the row is read as fetchRow reads it, through the wait. A long result
// that comes in slower than it is read lets its rows gather (wait_timings.h). Neither applies where
// the bytes on the wire are not the rows' (TLS, compression).
#include "mysql_connection.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "mysql_wire.h"

namespace dbaccess {

namespace {

// More bytes than a row of `result` takes on the wire: the packet header, and each cell at its
// column's greatest length, twice over (a DOUBLE's text can be longer than its column says). Never
// below 64 KiB, far more than the packet that ends a result or an error takes.
uint64_t rowBytesBound(const MySqlApi& api, MYSQL_RES* result) {
    const unsigned n = api.mysql_num_fields(result);
    const MYSQL_FIELD* fields = api.mysql_fetch_fields(result);
    uint64_t bound = 4;
    for (unsigned i = 0; i < n; ++i) bound += 9 + 64 + uint64_t(fields[i].length);
    return std::max<uint64_t>(2 * bound, 64 * 1024);
}

}  // namespace

TDbPhysMySQLConnection::RowReader::RowReader(TDbPhysMySQLConnection& link, MYSQL_RES* result)
    : link_(link),
      result_(result),
      columns_(link.api_.mysql_num_fields(result)),
      bound_(link.plainWire_ ? rowBytesBound(link.api_, result) : 0) {}

MYSQL_ROW TDbPhysMySQLConnection::RowReader::next() {
    const MySqlApi& api = link_.api_;
    bool plain = false;
    if (bound_ && !link_.Lost() && !link_.waiting_) {
        if (arrived_ < bound_ && recountIn_ == 0) {
            const int socket = int(api.mysql_get_socket(link_.mysql_));
            const auto count = [socket] {
                int n = 0;
                return ::ioctl(socket, FIONREAD, &n) == 0 && n > 0 ? uint64_t(n) : 0;
            };
            arrived_ = count();
            // A long result that comes in slower than it is read: the rows are let gather a
            // millisecond at a time, for as long as more keep coming, rather than read as each
            // packet comes in, which costs a wake-up apiece. A gathering that brought too little
            // (the result's end, a slow link) is not tried again for a while. It never waits for
            // more than the next row can take: a sender held up by a small socket buffer (a Unix
            // socket's) goes on only once the reader has taken most of what is there.
            if (arrived_ < bound_ && streamed_ >= gatherAt_) {
                for (int ms = 0; ms < timings::kGatherMostMs && arrived_ < bound_; ms += timings::kGatherStepMs) {
                    ::poll(nullptr, 0, timings::kGatherStepMs);
                    const uint64_t now = count();
                    if (now <= arrived_) break;
                    arrived_ = now;
                }
                if (arrived_ < bound_) gatherAt_ = streamed_ + timings::kGatherAfterBytes;
            }
            // Too few bytes: the stream is read as it comes for a while before they are counted
            // again, the longer the more often they were too few.
            if (arrived_ < bound_) {
                recountIn_ = recountEvery_;
                recountEvery_ = std::min(2 * recountEvery_, kRecountMost);
            } else {
                recountEvery_ = kRecountLeast;
            }
        } else if (recountIn_ > 0) {
            --recountIn_;
        }
        plain = arrived_ >= bound_;
    }
    MYSQL_ROW row = plain ? api.mysql_fetch_row(result_) : link_.fetchRow(result_);
    if (!row) {
        arrived_ = 0;
        lengths_ = nullptr;
        return nullptr;
    }
    lengths_ = api.mysql_fetch_lengths(result_);
    if (bound_) {
        uint64_t wire = 4;
        for (unsigned i = 0; i < columns_; ++i) wire += row[i] ? lengthBytes(lengths_[i]) + lengths_[i] : 1;
        arrived_ -= std::min(arrived_, wire);
        streamed_ += wire;
    }
    return row;
}

}  // namespace dbaccess
