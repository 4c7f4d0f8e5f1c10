#include "row_store.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace dbaccess {

void TRowStore::reset(size_t columnCount) {
    columns_ = columnCount;
    nextId_ = 0;
    chunks_.clear();
    chunks_.shrink_to_fit();
    records_.clear();
    records_.shrink_to_fit();
    stageBytes_.clear();
    stageEnds_.clear();
    stageNulls_.clear();
}

TRowStore::ChunkBuilder::ChunkBuilder(TRowStore& store)
    : store_(store), bytes_(store.stageBytes_), ends_(store.stageEnds_), nulls_(store.stageNulls_) {
    bytes_.clear();
    ends_.clear();
    nulls_.clear();
}

void TRowStore::ChunkBuilder::commit() {
    if (rows_ == 0) return;
    const RowId first = store_.placeChunk(bytes_.data(), bytes_.size(), ends_.data(), nulls_.data(), rows_);
    for (size_t i = 0; i < rows_; ++i) store_.records_.push_back(first + RowId(i));
    rows_ = 0;
    bytes_.clear();
    ends_.clear();
    nulls_.clear();
}

TRowStore::RowId TRowStore::placeChunk(const char* bytes, size_t byteCount, const uint64_t* ends,
                                       const uint8_t* nullBits, size_t rows) {
    const size_t cells = rows * columns_;
    if (byteCount > 0xFFFFFFFFull) throw std::length_error("rowset larger than 4 GiB");
    if (size_t(nextId_) + rows > 0xFFFFFFFFull) throw std::length_error("too many rows");
    Chunk c;
    c.first = nextId_;
    c.rows = uint32_t(rows);
    c.wide = byteCount > 0xFFFF;
    const size_t endBytes = cells * (c.wide ? 4 : 2);
    const size_t nullBytes = (cells + 7) / 8;
    c.blockSize = endBytes + nullBytes + byteCount;
    c.block.reset(new std::byte[std::max<size_t>(c.blockSize, 1)]);
    std::byte* p = c.block.get();
    if (c.wide) {
        for (size_t i = 0; i < cells; ++i) {
            const uint32_t e = uint32_t(ends[i]);
            std::memcpy(p + 4 * i, &e, 4);
        }
    } else {
        for (size_t i = 0; i < cells; ++i) {
            const uint16_t e = uint16_t(ends[i]);
            std::memcpy(p + 2 * i, &e, 2);
        }
    }
    if (nullBytes) std::memcpy(p + endBytes, nullBits, nullBytes);
    if (byteCount) std::memcpy(p + endBytes + nullBytes, bytes, byteCount);
    nextId_ += RowId(rows);
    chunks_.push_back(std::move(c));
    return chunks_.back().first;
}

const TRowStore::Chunk& TRowStore::chunkOf(RowId id) const {
    // Chunks are in id order; the last one whose first id is not above `id` holds it.
    auto it = std::upper_bound(chunks_.begin(), chunks_.end(), id,
                               [](RowId v, const Chunk& c) { return v < c.first; });
    return *(it - 1);
}

std::string_view TRowStore::cellOf(RowId id, size_t column) const {
    const Chunk& c = chunkOf(id);
    const size_t cells = size_t(c.rows) * columns_;
    const size_t i = size_t(id - c.first) * columns_ + column;
    const std::byte* p = c.block.get();
    auto endAt = [&](size_t k) -> size_t {
        if (c.wide) {
            uint32_t e;
            std::memcpy(&e, p + 4 * k, 4);
            return e;
        }
        uint16_t e;
        std::memcpy(&e, p + 2 * k, 2);
        return e;
    };
    const size_t begin = i == 0 ? 0 : endAt(i - 1);
    const size_t end = endAt(i);
    const char* bytes = reinterpret_cast<const char*>(p + cells * (c.wide ? 4 : 2) + (cells + 7) / 8);
    return std::string_view(bytes + begin, end - begin);
}

bool TRowStore::isNullOf(RowId id, size_t column) const {
    const Chunk& c = chunkOf(id);
    const size_t cells = size_t(c.rows) * columns_;
    const size_t i = size_t(id - c.first) * columns_ + column;
    const std::byte* nullBits = c.block.get() + cells * (c.wide ? 4 : 2);
    return (nullBits[i / 8] & std::byte(1u << (i % 8))) != std::byte(0);
}

TRowValues TRowStore::values(size_t record) const {
    TRowValues v(columns_);
    for (size_t col = 0; col < columns_; ++col)
        if (!isNull(record, col)) v[col] = std::string(cell(record, col));
    return v;
}

TRowStore::RowId TRowStore::addRow(const TRowValues& values) {
    std::string bytes;
    std::vector<uint64_t> ends;
    std::vector<uint8_t> nullBits((columns_ + 7) / 8, 0);
    for (size_t col = 0; col < columns_; ++col) {
        if (col < values.size() && values[col]) bytes += *values[col];
        else nullBits[col / 8] |= uint8_t(1u << (col % 8));
        ends.push_back(bytes.size());
    }
    return placeChunk(bytes.data(), bytes.size(), ends.data(), nullBits.data(), 1);
}

void TRowStore::insertRecord(size_t position, RowId id) {
    records_.insert(records_.begin() + std::ptrdiff_t(std::min(position, records_.size())), id);
}

void TRowStore::eraseRecord(size_t position) { records_.erase(records_.begin() + std::ptrdiff_t(position)); }

size_t TRowStore::bytesHeld() const {
    size_t total = chunks_.capacity() * sizeof(Chunk) + records_.capacity() * sizeof(RowId);
    for (const Chunk& c : chunks_) total += c.blockSize;
    return total;
}

}  // namespace dbaccess
