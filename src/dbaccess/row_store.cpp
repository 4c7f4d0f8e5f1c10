/*
 * Keeps fetched rows in compact blocks, one per rowset, and the order of records as a separate
 * list of row ids. A builder gathers cells, and `finish` packs them with their end offsets and
 * NULL bits into one block that a store then adopts. Rowsets may also wait in a read-ahead queue,
 * from which `reveal` moves them into the store and lists their rows up to the number asked for.
 * An id holds the rowset's index in its high 32 bits and the row's number in its low 32, so
 * inserting, erasing and reordering touch ids only. Ids hold until the store is reset, which
 * raises its generation.
 */
#include "row_store.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <new>
#include <stdexcept>

namespace dbaccess {

namespace {

// `k` counts cells through the whole rowset, row after row. The offsets are 4 bytes each in a wide
// rowset and 2 otherwise, and are copied out because the block is plain chars.
uint32_t endAt(const char* ends, bool wide, size_t k) {
    if (wide) {
        uint32_t e;
        std::memcpy(&e, ends + 4 * k, 4);
        return e;
    }
    uint16_t e;
    std::memcpy(&e, ends + 2 * k, 2);
    return e;
}

// Rowsets are a few KiB each, below the size that malloc maps apart: once freed, their pages stay
// with the process until the heap is trimmed. After a large release the pages go back to the system;
// a small one is left to be reused.
constexpr size_t kGiveBackAfter = size_t(4) << 20;

void giveBack(size_t freedBytes) {
#if defined(__GLIBC__)
    if (freedBytes >= kGiveBackAfter) malloc_trim(0);
#else
    (void)freedBytes;
#endif
}

}  // namespace

// ---- building rowsets ----

void TRowStore::RowsetBuilder::reset(size_t columns) {
    columns_ = columns;
    rows_ = 0;
    byteCount_ = 0;
    cellCount_ = 0;
    nullCells_.clear();
}

void TRowStore::RowsetBuilder::growBytes(size_t needed) {
    // The first guess is the size of the last rowset, end offsets included, so a rowset like the
    // one before is written without moving and its offsets are added in place at finish.
    size_t capacity = std::max({needed, byteCapacity_ * 2, nextBlockGuess_, size_t(1024)});
    // `bytes_` is replaced only after success: a failed realloc leaves the old block valid and
    // still owned here.
    char* grown = static_cast<char*>(std::realloc(bytes_, capacity));
    if (!grown) throw std::bad_alloc();
    bytes_ = grown;
    byteCapacity_ = capacity;
}

void TRowStore::RowsetBuilder::growEnds(size_t needed) {
    // The first allocation has room for 64 rows; later ones at least double, so adding cells stays
    // cheap.
    const size_t capacity = std::max({needed, endCapacity_ * 2, columns_ * 64});
    std::unique_ptr<uint32_t[]> grown(new uint32_t[capacity]);
    if (cellCount_) std::memcpy(grown.get(), ends_.get(), cellCount_ * sizeof(uint32_t));
    ends_ = std::move(grown);
    endCapacity_ = capacity;
}

// Packs the block as cell bytes, padding, end offsets, then NULL bits. Five bytes in three cells
// with one NULL: offsets are 2 bytes wide and start at 6, the bits start at 12, and the block is
// 13 bytes. The builder gives up its buffer and is left empty for the next rowset.
TRowStore::Rowset TRowStore::RowsetBuilder::finish() {
    Rowset r;
    if (rows_ == 0) {
        reset(columns_);
        return r;
    }
    const size_t cells = cellCount_;
    // The last offset equals the byte count, so 2 bytes suffice up to 65535.
    const bool wide = byteCount_ > 0xFFFF;
    const size_t width = wide ? 4 : 2;
    const size_t endsAt = (byteCount_ + width - 1) / width * width;
    const size_t nullsAt = endsAt + cells * width;
    const size_t nullBytes = nullCells_.empty() ? 0 : (cells + 7) / 8;
    const size_t total = nullsAt + nullBytes;
    // The rowset keeps its positions in 32 bits. Checking before the realloc leaves the builder's
    // data untouched when this throws.
    if (total > 0xFFFFFFFFull || rows_ > 0xFFFFFFFFull) throw std::length_error("rowset larger than 4 GiB");
    // At least one byte is asked for, since realloc to zero may free the block and return null.
    char* block = static_cast<char*>(std::realloc(bytes_, std::max<size_t>(total, 1)));
    if (!block) throw std::bad_alloc();
    bytes_ = nullptr;
    byteCapacity_ = 0;
    r.block_.reset(block);

    const uint32_t* ends = ends_.get();
    char* out = block + endsAt;
    if (wide) {
        std::memcpy(out, ends, cells * 4);
    } else {
        for (size_t i = 0; i < cells; ++i) {
            const uint16_t e = uint16_t(ends[i]);
            std::memcpy(out + 2 * i, &e, 2);
        }
    }
    if (nullBytes) {
        // Realloc does not clear the memory it adds, so the bits start from zero explicitly.
        std::memset(block + nullsAt, 0, nullBytes);
        for (uint32_t c : nullCells_) block[nullsAt + c / 8] |= char(1u << (c % 8));
    }
    r.rows_ = uint32_t(rows_);
    r.endsAt_ = uint32_t(endsAt);
    // Zero stands for "no NULLs"; a real bitmap follows at least one offset, so it can never start
    // there.
    r.nullsAt_ = nullBytes ? uint32_t(nullsAt) : 0;
    r.blockSize_ = uint32_t(total);
    r.wide_ = wide;
    nextBlockGuess_ = total + total / 16;
    reset(columns_);
    return r;
}

TRowStore::ChunkBuilder::ChunkBuilder(TRowStore& store) : store_(store), builder_(store.builder_) {
    builder_.reset(store.columns_);
}

// ---- rows read ahead ----

void TRowStore::ReadAhead::push(Rowset&& rowset) {
    // An empty rowset is dropped, so each one `reveal` adopts has rows to list.
    if (rowset.rows() == 0) return;
    total_ += rowset.rows();
    queue_.push_back(std::move(rowset));
}

void TRowStore::ReadAhead::clear() {
    size_t freed = queue_.capacity() * sizeof(Rowset);
    // Rowsets before `head_` have already moved to a store and are not counted as freed here.
    for (size_t i = head_; i < queue_.size(); ++i) freed += queue_[i].blockSize_;
    queue_.clear();
    queue_.shrink_to_fit();
    head_ = 0;
    total_ = 0;
    partStore_ = nullptr;
    partLeft_ = 0;
    giveBack(freed);
}

// A rowset is adopted whole, but its rows become records only as asked for; the `part` fields
// remember where to go on. With rowsets of 100 rows and `max` 60, the first call lists 60 and
// leaves 40; the second lists those 40 and 20 of the next. Returns fewer than `max` only when the
// queue runs out.
size_t TRowStore::reveal(ReadAhead& ahead, size_t max) {
    size_t added = 0;
    while (added < max) {
        // A remainder counts only for the store and generation that adopted it: after a reset its
        // ids would point at rows that are gone.
        if (ahead.partLeft_ > 0 && ahead.partStore_ == this && ahead.partGeneration_ == generation_) {
            const size_t n = std::min(ahead.partLeft_, max - added);
            records_.appendRun(ahead.partNext_, n);
            ahead.partNext_ += n;
            ahead.partLeft_ -= n;
            added += n;
            continue;
        }
        ahead.partLeft_ = 0;
        if (ahead.head_ == ahead.queue_.size()) break;
        Rowset& next = ahead.queue_[ahead.head_++];
        const size_t rows = next.rows();
        ahead.partNext_ = adopt(std::move(next));
        ahead.partLeft_ = rows;
        ahead.partStore_ = this;
        ahead.partGeneration_ = generation_;
    }
    // The queue can go even while a part remains, because that part's rows already live in the
    // store.
    if (ahead.head_ == ahead.queue_.size() && !ahead.queue_.empty()) {
        ahead.queue_.clear();
        ahead.queue_.shrink_to_fit();
        ahead.head_ = 0;
    }
    return added;
}

// ---- the record order ----

void TRowStore::RecordList::reserve(size_t n) {
    if (n <= capacity_) return;
    if (n > SIZE_MAX / sizeof(RowId)) throw std::length_error("too many records");
    auto* grown = static_cast<RowId*>(std::realloc(ids_, n * sizeof(RowId)));
    if (!grown) throw std::bad_alloc();
    ids_ = grown;
    capacity_ = n;
}

// Rows of one rowset have consecutive ids, so a run needs only its first id and a length.
void TRowStore::RecordList::appendRun(RowId first, size_t n) {
    if (size_ + n > capacity_) reserve(std::max({size_ + n, capacity_ * 2, size_t(64)}));
    RowId* out = ids_ + size_;
    for (size_t i = 0; i < n; ++i) out[i] = first + i;
    size_ += n;
}

// `position` may equal the size, which appends; it must not be larger.
void TRowStore::RecordList::insert(size_t position, RowId id) {
    if (size_ == capacity_) reserve(std::max(capacity_ * 2, size_t(64)));
    std::memmove(ids_ + position + 1, ids_ + position, (size_ - position) * sizeof(RowId));
    ids_[position] = id;
    ++size_;
}

// `position` must name an existing record, or the length to move would wrap around.
void TRowStore::RecordList::erase(size_t position) {
    std::memmove(ids_ + position, ids_ + position + 1, (size_ - position - 1) * sizeof(RowId));
    --size_;
}

void TRowStore::RecordList::release() {
    std::free(ids_);
    ids_ = nullptr;
    size_ = capacity_ = 0;
}

// ---- the store ----

void TRowStore::reset(size_t columnCount) {
    // Measured first, while the rowsets and records are still there to count.
    const size_t freed = bytesHeld();
    columns_ = columnCount;
    ++generation_;
    rowsets_.clear();
    rowsets_.shrink_to_fit();
    records_.release();
    builder_.reset(columnCount);
    giveBack(freed);
}

// Takes the rowset in without making records: its rows stay unseen until their ids enter
// `records_`. Returns the id of its first row.
TRowStore::RowId TRowStore::adopt(Rowset&& rowset) {
    // The index must fit in the high half of an id.
    if (rowsets_.size() >= 0xFFFFFFFFull) throw std::length_error("too many rowsets");
    rowsets_.push_back(std::move(rowset));
    return idOf(rowsets_.size() - 1, 0);
}

void TRowStore::append(Rowset&& rowset) {
    const size_t rows = rowset.rows();
    if (rows == 0) return;
    const RowId first = adopt(std::move(rowset));
    records_.appendRun(first, rows);
}

// A cell starts where the one before it ends. With 3 columns, row 2, column 1 is cell 7, running
// from the end of cell 6 to its own.
std::string_view TRowStore::cellOf(RowId id, size_t column) const {
    const Rowset& r = rowsets_[size_t(id >> 32)];
    const size_t i = size_t(id & 0xFFFFFFFFu) * columns_ + column;
    const char* block = r.block_.get();
    const char* ends = block + r.endsAt_;
    const size_t begin = i == 0 ? 0 : endAt(ends, r.wide_, i - 1);
    return std::string_view(block + begin, endAt(ends, r.wide_, i) - begin);
}

bool TRowStore::isNullOf(RowId id, size_t column) const {
    const Rowset& r = rowsets_[size_t(id >> 32)];
    if (r.nullsAt_ == 0) return false;
    const size_t i = size_t(id & 0xFFFFFFFFu) * columns_ + column;
    // Cell 10 is bit 2 of byte 1.
    return (uint8_t(r.block_.get()[r.nullsAt_ + i / 8]) >> (i % 8)) & 1u;
}

TRowValues TRowStore::values(size_t record) const {
    TRowValues v(columns_);
    for (size_t col = 0; col < columns_; ++col)
        if (!isNull(record, col)) v[col] = std::string(cell(record, col));
    return v;
}

// Columns missing from `values` become NULL like the empty ones, and surplus values are ignored. A
// builder of its own leaves rows being gathered in `builder_` undisturbed.
TRowStore::Rowset TRowStore::singleRow(const TRowValues& values) const {
    std::vector<const char*> cells(columns_, nullptr);
    std::vector<unsigned long> lengths(columns_, 0);
    for (size_t col = 0; col < columns_ && col < values.size(); ++col)
        if (values[col]) {
            cells[col] = values[col]->data();
            lengths[col] = static_cast<unsigned long>(values[col]->size());
        }
    RowsetBuilder b(columns_);
    b.addRow(cells.data(), lengths.data());
    return b.finish();
}

TRowStore::RowId TRowStore::addRow(const TRowValues& values) { return adopt(singleRow(values)); }

// The first change of a row from a larger rowset gives the record a new id, and the old bytes stay
// in their rowset until the reset. Later changes keep that id and replace the one-row rowset, so
// repeated edits do not pile up.
void TRowStore::setRecord(size_t position, const TRowValues& values) {
    Rowset row = singleRow(values);
    const size_t index = size_t(records_[position] >> 32);
    // A rowset of one row belongs to this record alone: it is rewritten in place.
    if (index < rowsets_.size() && rowsets_[index].rows() == 1) {
        rowsets_[index] = std::move(row);
        return;
    }
    records_[position] = adopt(std::move(row));
}

void TRowStore::insertRecord(size_t position, RowId id) { records_.insert(std::min(position, records_.size()), id); }

void TRowStore::eraseRecord(size_t position) { records_.erase(position); }

// Counts reserved capacity, not just entries in use; the builder's buffers and rows still read
// ahead are not included.
size_t TRowStore::bytesHeld() const {
    size_t total = rowsets_.capacity() * sizeof(Rowset) + records_.capacity() * sizeof(RowId);
    for (const Rowset& r : rowsets_) total += r.blockSize_;
    return total;
}

}  // namespace dbaccess
