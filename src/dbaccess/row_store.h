// The rows of a data set, held as the bytes the server sent. Rows arrive in chunks (one rowset
// each); a chunk is one allocation holding its cells' end offsets (16 or 32 bits, whichever fits
// the chunk), a NULL bitmap and the cell bytes. The record order is a separate list of row ids,
// so that rows inserted, changed or deleted through the data set need no copying of the others:
// a changed or new row becomes a chunk of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbaccess {

using TRowValues = std::vector<std::optional<std::string>>;

class TRowStore {
public:
    using RowId = uint32_t;

    void reset(size_t columnCount);
    size_t ColumnCount() const { return columns_; }
    size_t RecordCount() const { return records_.size(); }
    void reserveRecords(size_t n) { records_.reserve(n); }

    std::string_view cell(size_t record, size_t column) const { return cellOf(records_[record], column); }
    bool isNull(size_t record, size_t column) const { return isNullOf(records_[record], column); }
    TRowValues values(size_t record) const;
    RowId rowId(size_t record) const { return records_[record]; }

    // Collects one rowset as it is read, then adds it at the end of the record order.
    class ChunkBuilder {
    public:
        explicit ChunkBuilder(TRowStore& store);
        // One row of `n` cells; a null pointer is NULL. Inline: it runs for every row fetched.
        void addRow(const char* const* cells, const unsigned long* lengths, size_t n) {
            size_t rowBytes = 0;
            for (size_t i = 0; i < n; ++i) rowBytes += cells[i] ? lengths[i] : 0;
            const size_t at = bytes_.size();
            bytes_.resize(at + rowBytes);
            char* out = bytes_.data() + at;
            size_t end = at;
            size_t cell = ends_.size();
            ends_.resize(cell + n);
            nulls_.resize((cell + n + 7) / 8, 0);
            for (size_t i = 0; i < n; ++i, ++cell) {
                if (cells[i]) {
                    // Not for an empty cell: `out` is null while the rowset has no bytes yet.
                    if (lengths[i]) std::memcpy(out, cells[i], lengths[i]);
                    out += lengths[i];
                    end += lengths[i];
                } else {
                    nulls_[cell / 8] |= uint8_t(1u << (cell % 8));
                }
                ends_[cell] = end;
            }
            ++rows_;
        }
        size_t rows() const { return rows_; }
        // Moves the collected rows into the store; the builder can then collect the next rowset.
        void commit();

    private:
        TRowStore& store_;
        size_t rows_ = 0;
        std::vector<char>& bytes_;
        std::vector<uint64_t>& ends_;
        std::vector<uint8_t>& nulls_;
    };

    // A single row from values; returns its id (not yet placed in the record order).
    RowId addRow(const TRowValues& values);
    void insertRecord(size_t position, RowId id);
    void replaceRecord(size_t position, RowId id) { records_[position] = id; }
    void eraseRecord(size_t position);

    // Memory held for rows: chunks, the record list and the chunk table, by allocated size.
    size_t bytesHeld() const;

private:
    struct Chunk {
        RowId first = 0;
        uint32_t rows = 0;
        bool wide = false;  // 32-bit end offsets
        std::unique_ptr<std::byte[]> block;  // [ends][null bitmap][bytes]
        size_t blockSize = 0;
    };

    const Chunk& chunkOf(RowId id) const;
    std::string_view cellOf(RowId id, size_t column) const;
    bool isNullOf(RowId id, size_t column) const;
    RowId placeChunk(const char* bytes, size_t byteCount, const uint64_t* ends, const uint8_t* nullBits, size_t rows);

    size_t columns_ = 0;
    RowId nextId_ = 0;
    std::vector<Chunk> chunks_;
    std::vector<RowId> records_;
    // Staging of the rowset being collected, kept between rowsets to spare allocations.
    std::vector<char> stageBytes_;
    std::vector<uint64_t> stageEnds_;
    std::vector<uint8_t> stageNulls_;
};

}  // namespace dbaccess
