// Fuzz target of the grid's text boundary (src/ui/cell_text): a field of a fuzzed type and character
// set, and fuzzed bytes as the server might send them and fuzzed text as a user might type it. Any
// bytes show without a crash; what shows goes back to the same bytes wherever the form allows it
// (binary as hex, Latin-1 byte for byte, valid UTF-8); typed text becomes bytes or a clear refusal.
#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <string>
#include <vector>

#include "cell_text.h"
#include "dataset.h"
#include "errors.h"
#include "oracle.h"

using namespace dbaccess;
using fuzz::require;

namespace {

// A data set only for the fields' sake: nothing is ever opened.
class FieldHolder : public TDataSet {
protected:
    void InternalOpen() override {}
    void InternalClose() override {}
    size_t InternalFetch(TRowStore&, size_t) override { return 0; }
    size_t RowsetSize() const override { return 1; }
    void InternalPost(bool, const TRowValues&, TRowValues&, const std::vector<bool>&) override {}
    void InternalDelete(const TRowValues&) override {}
};

struct Kind {
    TFieldType type;
    const char* characterSet;
};
constexpr Kind kKinds[] = {
    {TFieldType::ftString, "utf8mb4"}, {TFieldType::ftString, "utf8mb3"}, {TFieldType::ftString, "latin1"},
    {TFieldType::ftString, "koi8r"},   {TFieldType::ftString, "armscii8"}, {TFieldType::ftMemo, "utf8mb4"},
    {TFieldType::ftVarBytes, "binary"}, {TFieldType::ftBlob, "binary"},   {TFieldType::ftInteger, ""},
    {TFieldType::ftDate, ""},
};

bool validUtf8(const std::string& bytes) {
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return text.toUtf8() == QByteArray(bytes.data(), qsizetype(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const Kind kind = kKinds[in.ConsumeIntegralInRange<size_t>(0, std::size(kKinds) - 1)];
    TDbColumnDesc desc;
    desc.Name = "c";
    desc.DataType = kind.type;
    desc.CharacterSet = kind.characterSet;
    desc.Size = in.ConsumeIntegralInRange<uint64_t>(0, 300);
    static FieldHolder holder;
    const TField field(holder, 0, desc);
    const ui::CellText text(field);
    require(text.fits(field), "a conversion fits the field it was made for");

    const std::string bytes = in.ConsumeRandomLengthString(512);
    const QString shown = text.toText(bytes);
    const bool exact = field.IsBinary() || text.codecName().isEmpty() ||
                       (text.codecName() == "UTF-8" && validUtf8(bytes) && std::string(kind.characterSet) != "utf8mb3");
    // Whether the column holds the value: characters for text, bytes for binary (no size: any).
    qsizetype characters = shown.size();
    for (qsizetype i = 0; i + 1 < shown.size(); ++i)
        if (shown[i].isHighSurrogate() && shown[i + 1].isLowSurrogate()) --characters;
    const bool sized = desc.Size > 0 && (field.IsBinary() || field.IsText());
    const bool holds = !sized || (field.IsBinary() ? bytes.size() : size_t(characters)) <= desc.Size;
    if (exact) {
        try {
            const auto back = text.toBytes(shown);
            require(holds, "a value longer than the column holds is refused");
            require(back.has_value() || (field.IsBinary() && bytes.empty() && shown.isEmpty()),
                    "shown bytes have bytes again");
            if (back) require(*back == bytes, "what a cell shows goes back to its bytes");
        } catch (const EDataSetError& e) {
            require(!holds, "what a cell shows of a value the column holds is never refused");
            require(e.Message().find("is too long for c (at most ") != std::string::npos,
                    "a value too long is refused naming the column and its size");
        }
    }

    const std::string typed = in.ConsumeRemainingBytesAsString();
    const QString typedText = QString::fromUtf16(reinterpret_cast<const char16_t*>(typed.data()), qsizetype(typed.size() / 2));
    try {
        (void)text.toBytes(typedText);
    } catch (const EDataSetError& e) {
        require(!e.Message().empty(), "a refusal says why");
    }
    return 0;
}
