// CellText: the one place where a field's bytes and the grid's QString meet. The data set holds
// what the connection's character set gives; a cell shows and edits a QString. Text columns are
// converted in the connection's character set (UTF-8 for utf8/utf8mb3/utf8mb4, Windows-1252 for
// MySQL's latin1, the codec of the same name for others where Qt has one, Latin-1 byte for byte
// where it has none); binary columns show as "0x" and two hexadecimal digits per byte, and are
// edited in that form; numbers, dates and times are ASCII. Bytes that are not valid in the
// character set show with replacement characters and stay as they are until the cell is edited.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "field.h"

class QStringDecoder;

namespace ui {

class CellText {
public:
    // For cells of `field`: picks the conversion from its type and character set.
    explicit CellText(const dbaccess::TField& field);
    ~CellText();
    CellText(CellText&&) noexcept;
    CellText& operator=(CellText&&) noexcept;

    // Made for a field of this type, character set and size.
    bool fits(const dbaccess::TField& field) const;

    // What a cell of these bytes shows, and its editor starts with.
    QString toText(std::string_view bytes) const;
    // The bytes of an editor's text for the field; nullopt is no value (a binary cell cleared).
    // Raises EDataSetError for a character the character set cannot hold or a binary text that
    // is not "0x" and hexadecimal digits.
    std::optional<std::string> toBytes(const QString& text) const;

    // The most characters the editor takes (0: no limit of the column's own).
    qsizetype maxCharacters() const { return maxCharacters_; }
    // The Qt codec used for text ("UTF-8", "windows-1252"...); empty for binary and Latin-1.
    QByteArray codecName() const { return codec_; }

private:
    enum class Form { Utf8, Utf8Bmp, Latin1, Codec, Hex };

    [[noreturn]] void refuseCharacter(const QString& text) const;

    Form form_ = Form::Utf8;
    dbaccess::TFieldType type_;
    std::string characterSet_;
    uint64_t size_;
    QByteArray codec_;
    qsizetype maxCharacters_ = 0;
    // Kept for painting, where cells are converted by the thousand; stateless, so each call
    // starts afresh.
    std::unique_ptr<QStringDecoder> decoder_;
};

}  // namespace ui
