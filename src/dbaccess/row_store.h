// The rows of a data set, held as the bytes the server sent. Rows arrive in rowsets; a rowset is
// one allocation holding its cell bytes, their end offsets (16 or 32 bits, whichever fits the
// rowset) and, only when a cell is NULL, a NULL bitmap. The cell bytes are written once, straight
// into that allocation, as each row is read. The record order is a separate list of row ids; an id
// names its rowset and its row there directly, so reading a cell searches nothing. Rows inserted,
// changed or deleted through the data set need no copying of the others: a changed or new row
// becomes a rowset of its own. A large release (a reset, rows read ahead and dropped) gives its
// pages back to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbaccess {

using TRowValues = std::vector<std::optional<std::string>>;

// Copies one cell's n bytes. Cells are mostly a few bytes long: fixed-size moves the compiler keeps
// inline beat a library call per cell.
inline void copyCellBytes(char* out, const char* in, size_t n) {
    if (n >= 8 && n <= 16) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(out, in, 4);
        std::memcpy(out + n - 4, in + n - 4, 4);
    } else if (n > 0 && n < 4) {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    } else if (n > 16) {
        std::memcpy(out, in, n);
    }
}

class TRowStore {
public:
    // The rowset's index in the store (high 32 bits) and the row within it (low 32 bits).
    using RowId = uint64_t;

    // A block of rows built apart from any store and moved into one; move-only.
    class Rowset {
    public:
        Rowset() = default;
        size_t rows() const { return rows_; }

    private:
        friend class TRowStore;
        struct Free {
            void operator()(char* p) const { std::free(p); }
        };
        std::unique_ptr<char, Free> block_;  // [cell bytes][end offsets][NULL bitmap, if any]
        uint32_t rows_ = 0;
        uint32_t endsAt_ = 0;
        uint32_t nullsAt_ = 0;  // 0: no NULL in the rowset
        uint32_t blockSize_ = 0;
        bool wide_ = false;  // 32-bit end offsets
    };

    // Collects rows of `columns` cells into one rowset at a time. Its buffers and its guess of
    // the next rowset's size are kept between rowsets, so that a steady stream of rowsets grows
    // nothing row by row.
    class RowsetBuilder {
    public:
        explicit RowsetBuilder(size_t columns = 0) : columns_(columns) {}
        ~RowsetBuilder() { std::free(bytes_); }
        RowsetBuilder(const RowsetBuilder&) = delete;
        RowsetBuilder& operator=(const RowsetBuilder&) = delete;

        // Starts over with rows of another width; whatever was collected is dropped.
        void reset(size_t columns);
        // One row; a null cell pointer is NULL. Inline: it runs for every row read.
        void addRow(const char* const* cells, const unsigned long* lengths) {
            const size_t n = columns_;
            size_t rowBytes = 0;
            for (size_t i = 0; i < n; ++i) rowBytes += cells[i] ? lengths[i] : 0;
            if (byteCount_ + rowBytes > byteCapacity_) growBytes(byteCount_ + rowBytes);
            if (cellCount_ + n > endCapacity_) growEnds(cellCount_ + n);
            char* out = bytes_ + byteCount_;
            uint32_t* ends = ends_.get() + cellCount_;
            for (size_t i = 0; i < n; ++i) {
                if (cells[i]) {
                    copyCellBytes(out, cells[i], lengths[i]);
                    out += lengths[i];
                } else {
                    nullCells_.push_back(uint32_t(cellCount_ + i));
                }
                ends[i] = uint32_t(out - bytes_);
            }
            byteCount_ += rowBytes;
            cellCount_ += n;
            ++rows_;
        }
        size_t rows() const { return rows_; }
        size_t bytes() const { return byteCount_; }
        // The collected rows as one rowset (empty when none); the builder is then empty.
        Rowset finish();

    private:
        void growBytes(size_t needed);
        void growEnds(size_t needed);

        size_t columns_ = 0;
        size_t rows_ = 0;
        // The cell bytes go straight into what becomes the rowset's block.
        char* bytes_ = nullptr;
        size_t byteCount_ = 0;
        size_t byteCapacity_ = 0;
        // End offsets within the rowset, narrowed to 16 bits at finish when they fit.
        std::unique_ptr<uint32_t[]> ends_;
        size_t cellCount_ = 0;
        size_t endCapacity_ = 0;
        std::vector<uint32_t> nullCells_;
        size_t nextBlockGuess_ = 0;
    };

    // Collects one rowset into a store as it is read, then adds it at the end of the record order.
    class ChunkBuilder {
    public:
        explicit ChunkBuilder(TRowStore& store);
        // One row of `n` (the store's column count) cells; a null pointer is NULL.
        void addRow(const char* const* cells, const unsigned long* lengths, size_t) { builder_.addRow(cells, lengths); }
        // The rows and cell bytes collected since the last commit.
        size_t rows() const { return builder_.rows(); }
        size_t bytes() const { return builder_.bytes(); }
        // Moves the collected rows into the store; the builder can then collect the next rowset.
        void commit() { store_.append(builder_.finish()); }

    private:
        TRowStore& store_;
        RowsetBuilder& builder_;
    };

    // Rows read ahead of the record order (a whole result read at once), handed to a store by
    // moving whole rowsets into it; a rowset larger than what is asked for is revealed in parts.
    class ReadAhead {
    public:
        void push(Rowset&& rowset);
        uint64_t rowCount() const { return total_; }
        // True once every row has been revealed (or dropped).
        bool done() const { return head_ == queue_.size() && partLeft_ == 0; }
        void clear();

    private:
        friend class TRowStore;
        std::vector<Rowset> queue_;
        size_t head_ = 0;
        uint64_t total_ = 0;
        // The rowset already moved into a store but not yet revealed there in full.
        const TRowStore* partStore_ = nullptr;
        uint64_t partGeneration_ = 0;
        RowId partNext_ = 0;
        size_t partLeft_ = 0;
    };

    TRowStore() = default;
    TRowStore(const TRowStore&) = delete;
    TRowStore& operator=(const TRowStore&) = delete;

    void reset(size_t columnCount);
    size_t ColumnCount() const { return columns_; }
    size_t RecordCount() const { return records_.size(); }
    void reserveRecords(size_t n) { records_.reserve(n); }

    std::string_view cell(size_t record, size_t column) const { return cellOf(records_[record], column); }
    bool isNull(size_t record, size_t column) const { return isNullOf(records_[record], column); }
    TRowValues values(size_t record) const;
    RowId rowId(size_t record) const { return records_[record]; }

    // Adds the rows of `rowset` (built for this store's column count) at the end of the record order.
    void append(Rowset&& rowset);
    // Moves rows from `ahead` to the end of the record order, at most `max`; returns how many.
    size_t reveal(ReadAhead& ahead, size_t max);

    // A single row from values; returns its id (not yet placed in the record order).
    RowId addRow(const TRowValues& values);
    // Gives the record at `position` these values (a saved row). A record saved before keeps its
    // own rowset, rewritten, so saving a row again and again holds nothing more.
    void setRecord(size_t position, const TRowValues& values);
    void insertRecord(size_t position, RowId id);
    void replaceRecord(size_t position, RowId id) { records_[position] = id; }
    void eraseRecord(size_t position);

    // Memory held for rows: the rowsets' blocks, the record list and the rowset table, by allocated size.
    size_t bytesHeld() const;

private:
    static constexpr RowId idOf(size_t rowset, size_t row) { return (RowId(rowset) << 32) | RowId(row); }
    // Places the rowset and returns the id of its first row; no record refers to it yet.
    RowId adopt(Rowset&& rowset);
    Rowset singleRow(const TRowValues& values) const;
    std::string_view cellOf(RowId id, size_t column) const;
    bool isNullOf(RowId id, size_t column) const;

    // The record order. It grows by realloc, which moves a large block by remapping its pages:
    // growing to a million ids neither copies the ids read so far nor holds two copies at once.
    class RecordList {
    public:
        RecordList() = default;
        ~RecordList() { std::free(ids_); }
        RecordList(const RecordList&) = delete;
        RecordList& operator=(const RecordList&) = delete;

        size_t size() const { return size_; }
        size_t capacity() const { return capacity_; }
        RowId& operator[](size_t i) { return ids_[i]; }
        RowId operator[](size_t i) const { return ids_[i]; }
        void reserve(size_t n);
        // Appends the ids first, first + 1, ... of `n` rows of one rowset.
        void appendRun(RowId first, size_t n);
        void insert(size_t position, RowId id);
        void erase(size_t position);
        // Empty, with its memory given back.
        void release();

    private:
        RowId* ids_ = nullptr;
        size_t size_ = 0;
        size_t capacity_ = 0;
    };

    size_t columns_ = 0;
    // Counts resets, so that a rowset half revealed into an earlier generation is not taken for one of now.
    uint64_t generation_ = 0;
    std::vector<Rowset> rowsets_;
    RecordList records_;
    RowsetBuilder builder_;
};

}  // namespace dbaccess
