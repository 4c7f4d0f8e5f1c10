// The grid's text boundary (see cell_text.h): which codec a character set takes, and the
// conversions both ways with their refusals.
#include "cell_text.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include "ascii_text.h"
#include "errors.h"

namespace ui {

namespace {

// MySQL's names for character sets whose codec Qt (through ICU) knows by another name. MySQL's
// latin1 is Windows-1252, with the five bytes that code page leaves open kept as C1 controls,
// which is what ICU's windows-1252 does too.
struct CodecName {
    // Compared with == against a lowered name, so an entry written with capitals would never
    // match.
    const char* mysql;
    // Handed to Qt as it stands. An entry whose codec Qt cannot provide still ends in the Latin-1
    // form, because chooseCodec probes the name first.
    const char* codec;
};
constexpr CodecName kCodecNames[] = {
    {"latin1", "windows-1252"}, {"latin2", "ISO-8859-2"},  {"latin5", "ISO-8859-9"},   {"latin7", "ISO-8859-13"},
    {"greek", "ISO-8859-7"},    {"hebrew", "ISO-8859-8"},  {"ascii", "US-ASCII"},      {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"cp1256", "windows-1256"}, {"cp1257", "windows-1257"}, {"cp850", "IBM850"},
    {"cp852", "IBM852"},        {"cp866", "IBM866"},       {"koi8r", "KOI8-R"},        {"koi8u", "KOI8-U"},
    {"sjis", "Shift_JIS"},      {"cp932", "windows-31j"},  {"ujis", "EUC-JP"},         {"eucjpms", "EUC-JP"},
    {"euckr", "EUC-KR"},        {"gb2312", "GB2312"},      {"gbk", "GBK"},             {"gb18030", "GB18030"},
    {"big5", "Big5"},           {"tis620", "TIS-620"},     {"macroman", "macintosh"},  {"macce", "x-mac-ce"},
    {"hp8", "hp-roman8"},
};

bool hasCodec(const QByteArray& name) { return QStringDecoder(name.constData()).isValid(); }

// The bytes 0A FF give "0x0AFF", and no bytes give a bare "0x". toBytes reads both back to the
// same bytes.
QString hexText(std::string_view bytes) {
    const QByteArray hex = QByteArray(bytes.data(), qsizetype(bytes.size())).toHex().toUpper();
    return QStringLiteral("0x") + QString::fromLatin1(hex);
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Characters, not UTF-16 units: one beyond the Basic Multilingual Plane counts once.
qsizetype characterCount(const QString& text) {
    qsizetype characters = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) --characters;
    return characters;
}

}  // namespace

CellText::CellText(const dbaccess::TField& field)
    : type_(field.DataType()),
      characterSet_(field.CharacterSet()),
      size_(field.Desc().Size),
      name_(field.FieldName()),
      nameCharacterSet_(field.Desc().NameCharacterSet) {
    if (field.IsBinary()) {
        form_ = Form::Hex;
        // A BIT's size is in bits.
        most_ = field.Desc().Bit ? (field.Desc().Size + 7) / 8 : field.Desc().Size;
        return;
    }
    // Characters, as CHAR and VARCHAR count them. A TEXT's limit is in bytes of its own character
    // set, which the result does not give: the server refuses or warns about the rest.
    if (field.IsText()) most_ = field.Desc().Size;
    chooseCodec(dbaccess::lowerText(characterSet_));
}

CellText::CellText(const std::string& characterSet) : characterSet_(characterSet) {
    chooseCodec(dbaccess::lowerText(characterSet_));
}

QString CellText::titleOf(const dbaccess::TField& field) {
    return CellText(field.Desc().NameCharacterSet).decoded(field.FieldName());
}

std::string CellText::columnName() const { return CellText(nameCharacterSet_).decoded(name_).toStdString(); }

void CellText::chooseCodec(const std::string& name) {
    if (name.empty() || name == "utf8mb4" || name == "utf8") {
        form_ = Form::Utf8;
    } else if (name == "utf8mb3") {
        form_ = Form::Utf8Bmp;
    } else {
        // A name absent from the table is tried as a codec name itself.
        QByteArray codec = QByteArray::fromStdString(name);
        for (const CodecName& c : kCodecNames)
            if (name == c.mysql) codec = c.codec;
        if (hasCodec(codec)) {
            form_ = Form::Codec;
            codec_ = codec;
            // Set for Form::Codec alone, the one form in which decoded() dereferences it.
            decoder_ = std::make_unique<QStringDecoder>(codec_.constData(), QStringConverter::Flag::Stateless);
        } else {
            // No codec: every byte stays a character of its own, so what is read is written back unchanged.
            form_ = Form::Latin1;
        }
    }
    if (form_ == Form::Utf8 || form_ == Form::Utf8Bmp) codec_ = "UTF-8";
}

// Defaulted here, not in the header, because destroying or moving the unique_ptr needs the
// complete QStringDecoder, which the header only declares.
CellText::~CellText() = default;
CellText::CellText(CellText&&) noexcept = default;
CellText& CellText::operator=(CellText&&) noexcept = default;

bool CellText::fits(const dbaccess::TField& field) const {
    return field.DataType() == type_ && field.Desc().Size == size_ && field.CharacterSet() == characterSet_;
}

QString CellText::toText(std::string_view bytes) const {
    if (shownWhole(bytes.size())) return decoded(bytes);
    // The value is longer than this, so bytes[cut] below is a valid read. It is the first byte
    // left out: if it continues a character, the cut moves back to that character's lead byte. A
    // three-byte character starting at 65535 moves the cut from 65536 to 65535 and is dropped
    // whole.
    size_t cut = wholeBytes();
    // UTF-8 is cut between characters; another character set may end in one replacement character.
    if (form_ == Form::Utf8 || form_ == Form::Utf8Bmp)
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    return decoded(bytes.substr(0, cut)) + QChar(0x2026);
}

QString CellText::decoded(std::string_view bytes) const {
    switch (form_) {
        case Form::Utf8:
        case Form::Utf8Bmp: return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        case Form::Latin1: return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
        case Form::Codec: return decoder_->decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        case Form::Hex: return hexText(bytes);
    }
    return QString();
}

std::optional<std::string> CellText::toBytes(const QString& text) const {
    // A character is one or two UTF-16 units: a text of no more units than the limit fits uncounted.
    if (form_ != Form::Hex && most_ > 0 && uint64_t(text.size()) > most_ && uint64_t(characterCount(text)) > most_)
        refuseLength(text);
    switch (form_) {
        case Form::Utf8:
            if (!QStringView(text).isValidUtf16()) refuseCharacter(text);
            return text.toStdString();
        case Form::Utf8Bmp:
            for (QChar c : text)
                if (!holds(QStringView(&c, 1))) refuseCharacter(text);
            return text.toStdString();
        case Form::Latin1:
            for (QChar c : text)
                if (!holds(QStringView(&c, 1))) refuseCharacter(text);
            return text.toLatin1().toStdString();
        case Form::Codec: {
            QStringEncoder encoder(codec_.constData(), QStringConverter::Flag::Stateless);
            const QByteArray bytes = encoder.encode(text);
            if (encoder.hasError()) refuseCharacter(text);
            return bytes.toStdString();
        }
        case Form::Hex: {
            const QString t = text.trimmed();
            if (t.isEmpty()) return std::nullopt;
            const auto refuse = [&] {
                dbaccess::raiseDataSetError({}, dbaccess::DataSetError::BadBinary,
                                            std::vector<std::string>{text.toStdString(), columnName()});
            };
            if (t.size() < 2 || t[0] != u'0' || (t[1] != u'x' && t[1] != u'X') || t.size() % 2 != 0) refuse();
            std::string bytes;
            bytes.reserve(size_t(t.size() - 2) / 2);
            for (qsizetype i = 2; i < t.size(); i += 2) {
                const int high = hexDigit(t[i]), low = hexDigit(t[i + 1]);
                if (high < 0 || low < 0) refuse();
                bytes.push_back(char(high * 16 + low));
            }
            if (most_ > 0 && bytes.size() > most_) refuseLength(text);
            return bytes;
        }
    }
    return std::nullopt;
}

bool CellText::holds(QStringView c) const {
    switch (form_) {
        case Form::Utf8: return c.isValidUtf16();
        // Three bytes at most: no characters beyond the Basic Multilingual Plane.
        case Form::Utf8Bmp: return !c[0].isSurrogate();
        case Form::Latin1: return c[0].unicode() <= 0xFF;
        case Form::Codec: {
            QStringEncoder encoder(codec_.constData(), QStringConverter::Flag::Stateless);
            // Otherwise unused, but this conversion is what sets the error flag read next.
            const QByteArray encoded = encoder.encode(c);
            return !encoder.hasError();
        }
        case Form::Hex: return true;
    }
    return true;
}

void CellText::refuseCharacter(const QString& text) const {
    // Names the first character the character set lacks, as the user typed it.
    QString bad = QString(QChar::ReplacementCharacter);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const QString c = text.mid(i, n);
        if (!holds(c)) {
            if (QStringView(c).isValidUtf16()) bad = c;
            break;
        }
        i += n - 1;
    }
    dbaccess::raiseDataSetError({}, dbaccess::DataSetError::NotInCharacterSet,
                                std::vector<std::string>{bad.toStdString(), columnName(), characterSet_});
}

void CellText::refuseLength(const QString& text) const {
    dbaccess::raiseDataSetError(
        {}, form_ == Form::Hex ? dbaccess::DataSetError::TooManyBytes : dbaccess::DataSetError::TooManyCharacters,
        std::vector<std::string>{text.toStdString(), columnName(), std::to_string(most_)});
}

}  // namespace ui
