// Fuzz target of the row store. Rowsets of fuzzed cells (NULLs, empty cells, cells past 64 KiB that
// make a chunk take 32-bit offsets, rows of no columns) are added through the chunk builder, and
// records are inserted, replaced and erased as the data set does; a plain vector of rows follows
// every step. Every cell read back must be the model's, NULL exactly where the model has none, and
// the memory held never less than the bytes put in.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "oracle.h"
#include "row_store.h"

using namespace dbaccess;
using fuzz::require;

namespace {

constexpr size_t kMaxColumns = 6;
constexpr size_t kMaxRowsPerRowset = 40;
constexpr size_t kMaxSteps = 64;

TRowValues makeRow(FuzzedDataProvider& in, size_t columns) {
    TRowValues row(columns);
    for (auto& cell : row) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
            case 0: break;  // NULL
            case 1: cell = std::string(); break;
            // Rare and cheap to make: one cell longer than a 16-bit offset can reach.
            case 2: cell = std::string(in.ConsumeIntegralInRange<size_t>(60000, 70000), char(in.ConsumeIntegral<uint8_t>())); break;
            default: cell = in.ConsumeRandomLengthString(32);
        }
    }
    return row;
}

size_t bytesOf(const TRowValues& row) {
    size_t n = 0;
    for (const auto& c : row) n += c ? c->size() : 0;
    return n;
}

void checkRecord(const TRowStore& store, const std::vector<TRowValues>& model, size_t r) {
    for (size_t c = 0; c < store.ColumnCount(); ++c) {
        require(store.isNull(r, c) == !model[r][c], "a cell is NULL exactly when it was put in as NULL");
        if (model[r][c]) require(store.cell(r, c) == *model[r][c], "a cell reads back as it was put in");
    }
    require(store.values(r) == model[r], "a record's values are its cells");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TRowStore store;
    size_t columns = in.ConsumeIntegralInRange<size_t>(0, kMaxColumns);
    store.reset(columns);
    std::vector<TRowValues> model;
    size_t bytesPut = 0;

    for (size_t step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 5)) {
            case 0: {  // rowsets through one builder, as a fetch reads them
                TRowStore::ChunkBuilder builder(store);
                for (int rowset = in.ConsumeIntegralInRange(1, 2); rowset > 0; --rowset) {
                    std::vector<TRowValues> rows;
                    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, kMaxRowsPerRowset); n > 0; --n) {
                        rows.push_back(makeRow(in, columns));
                        std::vector<const char*> cells;
                        std::vector<unsigned long> lengths;
                        for (const auto& c : rows.back()) {
                            cells.push_back(c ? c->data() : nullptr);
                            lengths.push_back(c ? c->size() : 0);
                        }
                        builder.addRow(cells.data(), lengths.data(), columns);
                    }
                    require(builder.rows() == rows.size(), "the builder counts the rows it collected");
                    builder.commit();
                    for (auto& r : rows) {
                        bytesPut += bytesOf(r);
                        model.push_back(std::move(r));
                    }
                }
                break;
            }
            case 1: {  // a new record anywhere (a position past the end appends)
                TRowValues row = makeRow(in, columns);
                // A short row is completed with NULLs.
                const size_t given = in.ConsumeIntegralInRange<size_t>(0, columns);
                TRowValues shortRow(row.begin(), row.begin() + std::ptrdiff_t(given));
                row.resize(given);
                row.resize(columns);
                const size_t at = in.ConsumeIntegralInRange<size_t>(0, model.size() + 2);
                store.insertRecord(at, store.addRow(shortRow));
                bytesPut += bytesOf(row);
                model.insert(model.begin() + std::ptrdiff_t(std::min(at, model.size())), std::move(row));
                break;
            }
            case 2:
                if (!model.empty()) {
                    const size_t at = in.ConsumeIntegralInRange<size_t>(0, model.size() - 1);
                    TRowValues row = makeRow(in, columns);
                    store.replaceRecord(at, store.addRow(row));
                    bytesPut += bytesOf(row);
                    model[at] = std::move(row);
                }
                break;
            case 3:
                if (!model.empty()) {
                    const size_t at = in.ConsumeIntegralInRange<size_t>(0, model.size() - 1);
                    store.eraseRecord(at);
                    model.erase(model.begin() + std::ptrdiff_t(at));
                }
                break;
            case 4:  // a re-open with other columns
                columns = in.ConsumeIntegralInRange<size_t>(0, kMaxColumns);
                store.reset(columns);
                model.clear();
                bytesPut = 0;
                break;
            case 5:
                if (!model.empty()) checkRecord(store, model, in.ConsumeIntegralInRange<size_t>(0, model.size() - 1));
                break;
        }
        require(store.RecordCount() == model.size(), "the store holds as many records as the model");
        require(store.ColumnCount() == columns, "the column count is the one given at reset");
    }

    std::set<TRowStore::RowId> ids;
    for (size_t r = 0; r < model.size(); ++r) {
        checkRecord(store, model, r);
        require(ids.insert(store.rowId(r)).second, "no two records share a row");
    }
    require(store.bytesHeld() >= bytesPut, "the memory held is never less than the bytes put in");
    return 0;
}
