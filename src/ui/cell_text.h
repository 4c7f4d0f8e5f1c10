// CellText: the one place where a field's bytes and the grid's QString meet. The data set holds
// what the connection's character set gives; a cell shows and edits a QString. Text columns are
// converted in the connection's character set (UTF-8 for utf8/utf8mb3/utf8mb4, Windows-1252 for
// MySQL's latin1, the codec of the same name for others where Qt has one, Latin-1 byte for byte
// where it has none); binary columns show as "0x" and two hexadecimal digits per byte, and are
// edited in that form; numbers, dates and times are ASCII. Bytes that are not valid in the
// character set show with replacement characters and stay as they are until the cell is edited.
// A cell longer than the grid shows whole (64 KiB of text, 32 KiB of bytes) shows its first part
// and an ellipsis, so that painting never turns a value of many megabytes into one string; such a
// cell is not edited in place. Column titles are converted here too, in the character set the
// server names columns in.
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

    // The column's title: its name as the server gives it, in the character set it names it in.
    static QString titleOf(const dbaccess::TField& field);

    // The most bytes of a text shown whole and edited in place (half of it for binary, shown
    // with two digits a byte): far beyond what a grid cell shows, still quick to lay out.
    static constexpr size_t kWholeBytes = 65536;

    // Made for a field of this type, character set and size (painting asks it of every cell; the
    // model checks the name where a refusal could name it).
    bool fits(const dbaccess::TField& field) const;

    // What a cell of these bytes shows, and its editor starts with: the whole value, or for a
    // longer one its first part and "…".
    QString toText(std::string_view bytes) const;
    // A value of `size` bytes is shown whole, and so can be edited in place.
    bool shownWhole(size_t size) const { return size <= wholeBytes(); }
    size_t wholeBytes() const { return form_ == Form::Hex ? kWholeBytes / 2 : kWholeBytes; }
    // The bytes of an editor's text for the field; nullopt is no value (a binary cell cleared).
    // Raises EDataSetError, naming the column, for a text longer than the column holds (in
    // characters; a binary value in bytes), a character the character set cannot hold or a
    // binary text that is not "0x" and hexadecimal digits.
    std::optional<std::string> toBytes(const QString& text) const;
    // The Qt codec used for text ("UTF-8", "windows-1252"...); empty for binary and Latin-1.
    QByteArray codecName() const { return codec_; }

private:
    enum class Form { Utf8, Utf8Bmp, Latin1, Codec, Hex };

    // Text in `characterSet` (a title's).
    explicit CellText(const std::string& characterSet);
    // Picks the conversion of text in the character set `name` (lower case).
    void chooseCodec(const std::string& name);
    QString decoded(std::string_view bytes) const;
    // The column's name as its title shows it, for a refusal (made only then).
    std::string columnName() const;
    // Whether the character set holds the character `c` (one code point, one or two QChars).
    bool holds(QStringView c) const;
    [[noreturn]] void refuseCharacter(const QString& text) const;
    [[noreturn]] void refuseLength(const QString& text) const;

    Form form_ = Form::Utf8;
    dbaccess::TFieldType type_ = dbaccess::TFieldType::ftString;
    std::string characterSet_;
    uint64_t size_ = 0;
    // The field's name as the server sent it, in the character set it names columns in.
    std::string name_;
    std::string nameCharacterSet_;
    QByteArray codec_;
    // The most characters a text takes, or bytes a binary value (0: no limit of the column's own).
    uint64_t most_ = 0;
    // Kept for painting, where cells are converted by the thousand; stateless, so each call
    // starts afresh.
    std::unique_ptr<QStringDecoder> decoder_;
};

}  // namespace ui
