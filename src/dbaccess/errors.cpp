// Every error text of the data-access layer is built here from its code, layers and template.
#include "errors.h"

#include <array>

#include "ascii_text.h"

namespace dbaccess {

namespace {

// One row of the error table: layers goes between "[DbAccess]" and the number in the finished
// message, and text is a template for fill(). Leaving out shownAs gives 0, which means the code's
// own number is shown.
struct ErrorDef {
    DbError code;
    const char* layers;
    const char* text;
    int shownAs = 0;  // the number shown and raised, when another than the code's own
};

// Rows are found by code, so their order is free, but a code without a row makes defOf() throw.
// Arguments are matched to places by position alone: rewording a template so that its places
// change order means changing the callers' argument lists too. The arguments are strings, so "%d"
// and "%s" are filled alike.
constexpr std::array kErrors{
    ErrorDef{DbError::DefNotFound, "[Stan][Def]", "Definition [%s] is not found in [%s]"},
    ErrorDef{DbError::DefFileBad, "[Stan][Def]", "Definition file [%s] cannot be read. %s"},
    ErrorDef{DbError::DriverNotRegistered, "[Phys][Manager]", "Driver [%s] is not registered. %s"},
    ErrorDef{DbError::VendorLibLoad, "[Phys][MySQL]",
             "Cannot load vendor library [%s]. %s\nHint: check that it is at that path, has %s bitness, "
             "and that the libraries it needs are installed."},
    ErrorDef{DbError::VendorLibEntry, "[Phys][MySQL]", "Cannot get vendor library entry point[s]. [%s]"},
    ErrorDef{DbError::DriverIdNotDefined, "[Comp][Clnt]",
             "Driver ID is not defined. Set TDbConnection.DriverName or add DriverID to your connection "
             "definition"},
    ErrorDef{DbError::UnknownOption, "[Stan][Def]", "Option [%s]%s is unknown"},
    ErrorDef{DbError::BadOptionValue, "[Stan][Def]", "Value [%s] is invalid for option [%s]%s"},
    ErrorDef{DbError::BadParamValue, "[Phys][MySQL]", "Value [%s] is invalid for parameter [%s]%s"},
    ErrorDef{DbError::UnknownSecurityParam, "[Phys][MySQL]",
             "Parameter [%s]%s is unknown. Write [%s] if that is meant: a TLS setting is never ignored"},
    ErrorDef{DbError::NotConnected, "[Comp][Clnt]", "Connection [%s] is not connected"},
    ErrorDef{DbError::UnsupportedVersion, "[Phys][MySQL]",
             "Unsupported MySQL version [%d]. Supported are client and server from v 3.20"},
    ErrorDef{DbError::NoResultSet, "[Phys]", "Cannot open dataset [%s]. A SQL command does not return a result set"},
    ErrorDef{DbError::RowCount, "[DApt]", "%s command %s [%d] instead of [1] record. Possible reasons: %s"},
    ErrorDef{DbError::CannotModify, "[DApt]", "%s is not allowed for dataset [%s]"},
    ErrorDef{DbError::NoKeyToLocate, "[DApt]",
             "Cannot generate update command for dataset [%s]. It has no columns to locate a row by"},
    ErrorDef{DbError::RowNotFoundAgain, "[DApt]",
             "Cannot find the row of dataset [%s] again: the value of column [%s] is not valid in the "
             "connection's character set [%s], and the other columns do not single the row out"},
    ErrorDef{DbError::InsertInDoubt, "[DApt]",
             "The connection was lost before the server answered the insert of the new row of dataset [%s], so "
             "the row may already be in the table.\n\nRead the table again and drop this row?\n\nNo sends the "
             "row again (it may then be in the table twice); Cancel keeps it here, not saved."},
    ErrorDef{DbError::ChangeInDoubt, "[DApt]",
             "The connection was lost before the server answered the %s of a row of dataset [%s], and the "
             "table does not show whether it was made (the row has changed since, or rows alike it have).\n\n"
             "Read the table again and drop this change?\n\nNo sends the change again (it may then be made "
             "twice); Cancel keeps it here, not saved."},
    ErrorDef{DbError::RowNotSingledOut, "[DApt]",
             "Cannot change the row of dataset [%s] alone: the table has no key, and %s. Add a primary key to "
             "the table, or change the row through a statement that names it",
             403},
    ErrorDef{DbError::ValueTooLarge, "[Phys][MySQL]",
             "The value is larger than the server accepts: the statement takes about %s bytes, and the server's "
             "max_allowed_packet is %s. Use a smaller value, or ask the server's administrator to raise "
             "max_allowed_packet"},
    ErrorDef{DbError::NotReadBack, "[DApt]",
             "The row of dataset [%s] was saved, but it could not be read back by its key: another user may have "
             "changed or deleted it since. The grid shows it as it was saved; open the table again to see what it holds"},
    ErrorDef{DbError::SavedChanged, "[DApt]",
             "The row of dataset [%s] was saved, but the server changed what was typed:\n%s\n\nThe grid shows the row as "
             "the table now holds it."},
    ErrorDef{DbError::NotCachedUpdates, "[Comp][Clnt]", "Dataset [%s] must be in cached update mode"},
};

// Returns a reference into the constant table, so it stays valid for the whole run. A code absent
// from the table is a programming error and throws std::logic_error, not one of the numbered
// errors.
const ErrorDef& defOf(DbError code) {
    for (const auto& def : kErrors)
        if (def.code == code) return def;
    throw std::logic_error("unknown data-access error code");
}

// Fills "%s"/"%d" in order; a missing argument leaves the place empty, "%%" is a "%".
std::string fill(std::string_view tmpl, const std::vector<std::string>& args) {
    // Works in a single pass over the template and never rescans inserted text, so a "%s" inside a
    // user's value comes out as written. For example, "Option [%s]%s is unknown" with {"Foo", ""}
    // gives "Option [Foo] is unknown". Surplus arguments are ignored.
    std::string out;
    out.reserve(tmpl.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '%' && i + 1 < tmpl.size()) {
            const char c = tmpl[i + 1];
            if (c == 's' || c == 'd') {
                if (next < args.size()) out += args[next];
                // Counts the place even when no argument was left for it.
                ++next;
                ++i;
                continue;
            }
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        // Also reached by a "%" at the very end or before another letter, which is copied as it
        // stands.
        out += tmpl[i];
    }
    return out;
}

}  // namespace

// Cuts UTF-8 text without splitting a character. Bytes of the form 10xxxxxx continue a character
// and are not counted; the cut falls at the first byte of the character that exceeds the limit.
// With a limit of 3, "abcd" becomes "abc" plus an ellipsis, while "abc" is returned whole. The
// ellipsis comes on top of the limit.
std::string shortenedText(std::string_view text, size_t mostCharacters) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++characters > mostCharacters)
            return std::string(text.substr(0, i)) + "\u2026";
    return std::string(text);
}

// Must stay out of line: level 0 of the builtin is the return address of the function it is
// compiled into. Inlined, the constructor would record where its caller returns to, not the place
// that constructed the exception.
__attribute__((noinline)) Exception::Exception(std::string message)
    : message_(std::move(message)), raiseAddress_(__builtin_return_address(0)) {}

// The number users see, which may differ from the enum value: RowNotSingledOut gives 403, and a
// row without shownAs gives the value of its code.
int dbErrorNumber(DbError code) {
    const int shownAs = defOf(code).shownAs;
    return shownAs ? shownAs : static_cast<int>(code);
}

// Joins prefix, layers, number and filled template, so RowNotSingledOut starts
// "[DbAccess][DApt]-403. Cannot change the row of dataset [".
std::string dbErrorText(DbError code, const std::vector<std::string>& args) {
    const ErrorDef& def = defOf(code);
    return std::string("[DbAccess]") + def.layers + "-" + std::to_string(dbErrorNumber(code)) + ". " +
           fill(def.text, args);
}

// The filled template alone, without prefix, layers or number, so that a template such as
// InsertInDoubt's can be shown as a question.
std::string dbQuestionText(DbError code, const std::vector<std::string>& args) { return fill(defOf(code).text, args); }

// Undoes what messageOf() put in front and leads with the server's code instead: code 1146 with
// the message "[DbAccess][Phys][MySQL] No table" gives "1146 No table". The prefix here has to
// match the one in messageOf() to the last space; a message that does not start with it is kept
// whole.
std::string EMySQLNativeException::NativeText() const {
    constexpr std::string_view prefix = "[DbAccess][Phys][MySQL] ";
    const std::string& m = Message();
    return std::to_string(mysqlErrorCode_) + " " + (m.rfind(prefix, 0) == 0 ? m.substr(prefix.size()) : m);
}

namespace {

// "Rows matched: 0  Changed: 0  Warnings: 0", "Records: 1  Duplicates: 0  Warnings: 0": names, each
// followed by a colon and a number, and nothing else.
bool onlyCounts(std::string_view said) {
    // Stays false for empty or blank text, which therefore does not count as a list of counts.
    bool any = false;
    for (size_t i = 0; i < said.size();) {
        while (i < said.size() && said[i] == ' ') ++i;
        if (i == said.size()) break;
        const size_t colon = said.find(':', i);
        if (colon == std::string_view::npos || colon == i) return false;
        // A name may hold letters and spaces only. "Rows matched: 0" passes, while a sentence with
        // a digit, quote or comma before its colon is taken as a real message.
        for (size_t k = i; k < colon; ++k)
            if (!((said[k] >= 'A' && said[k] <= 'Z') || (said[k] >= 'a' && said[k] <= 'z') || said[k] == ' ')) return false;
        i = colon + 1;
        while (i < said.size() && said[i] == ' ') ++i;
        const size_t digits = i;
        while (i < said.size() && said[i] >= '0' && said[i] <= '9') ++i;
        // A colon without a number after it means this is prose, not a count.
        if (i == digits) return false;
        any = true;
    }
    return any;
}

}  // namespace

// Builds the four arguments of the RowCount template in its order. "Update" with a count of 0 and
// a server text of mere counts reads "Update command updated [0] instead of [1] record. Possible
// reasons: update table does not have PK or row identifier, ...".
std::vector<std::string> rowCountArgs(std::string_view operation, uint64_t count, std::string_view serverSaid) {
    // "Insert" -> "inserted", "Update" -> "updated", "Delete" -> "deleted".
    std::string done = lowerText(operation);
    // The empty() test comes first because back() on an empty string is undefined.
    done += !done.empty() && done.back() == 'e' ? "d" : "ed";
    // Server text takes the place of the stock reason only when it says something beyond the
    // counts.
    const bool saysMore = !trimText(serverSaid).empty() && !onlyCounts(serverSaid);
    return {std::string(operation), done, std::to_string(count),
            saysMore ? std::string(serverSaid)
                     : "update table does not have PK or row identifier, record has been changed/deleted by another user"};
}

// Worded to stand as the second argument of the DriverNotRegistered template, after "is not
// registered."
std::string driverNotRegisteredHint(std::string_view driverDefFile) {
    return "Add a MySQL driver link for it, or define it with BaseDriverID=MySQL in [" + std::string(driverDefFile) + "]";
}

// Each piece brings its own leading space because templates such as "Option [%s]%s is unknown"
// leave none before the second place. A definition "Sales" in "a.ini" gives " of definition
// [Sales] in [a.ini]"; when both are empty the result is empty and the sentence closes up.
std::string definitionPlaceText(std::string_view definition, std::string_view file) {
    std::string place;
    if (!definition.empty()) place.append(" of definition [").append(definition).append("]");
    if (!file.empty()) place.append(" in [").append(file).append("]");
    return place;
}

// An empty native text is replaced, so the message never consists of the prefix alone.
std::string EMySQLNativeException::messageOf(std::string_view nativeText) {
    return "[DbAccess][Phys][MySQL] " + std::string(nativeText.empty() ? "Unknown MySQL error" : nativeText);
}

// Sorts a server or client error into the kind that callers can act on. The order of the tests
// matters: the one code excepted first, then the SQL state, then the code. A code that is not
// listed ends as ekOther.
TDbCommandExceptionKind EMySQLNativeException::kindOf(unsigned code, std::string_view sqlState) {
    using K = TDbCommandExceptionKind;
    // A packet over max_allowed_packet (state 08S01): the server closes the link, but it refused a
    // value, and is not gone; another server would refuse the same.
    if (code == 1153) return K::ekOther;
    // The state class "08" stands for connection errors and outranks the code: 1317 with state
    // "08S01" is ekServerGone, not ekCmdAborted. Client library errors usually carry the general
    // state HY000, so the switch has to list the codes for a lost server as well.
    if (sqlState.size() == 5 && sqlState.substr(0, 2) == "08") return K::ekServerGone;
    switch (code) {
        // Connector/C reports an unreachable TCP server as 2002, MySQL's library as 2003.
        case 2002: case 2003: case 2006: case 2013: return K::ekServerGone;
        case 1062: case 1169: case 1557: case 1586: return K::ekUKViolated;
        case 1216: case 1217: case 1451: case 1452: return K::ekFKViolated;
        case 1045: case 1044: return K::ekUserPwdInvalid;
        case 1820: case 1862: return K::ekUserPwdExpired;
        case 1146: case 1049: case 1051: case 1054: return K::ekObjNotExists;
        case 1205: case 1213: return K::ekRecordLocked;
        case 1317: case 1927: return K::ekCmdAborted;
        case 2030: case 2031: case 2034: case 2035: case 2036: return K::ekInvalidParams;
        default: return K::ekOther;
    }
}

// Builds messages that carry no number. Each case picks a template and sets two flags: prefixed
// puts the data set's name in front, and quotes marks the first argument as text the user wrote,
// which may need shortening. An error value without a case would leave the template empty, so a
// new enumerator needs one here.
std::string dataSetErrorText(std::string_view dataSetName, DataSetError error, const std::vector<std::string>& args) {
    // Templates with "%s" for the arguments, filled by the same code as the numbered errors.
    const char* text = "";
    // Set for errors about the data set's state or its fields' names; messages about a value name
    // the column instead.
    bool prefixed = false;
    // The value errors quote the text written, their first argument.
    bool quotes = false;
    // A size of one is no plural.
    const bool one = args.size() > 2 && args[2] == "1";
    switch (error) {
        case DataSetError::Closed: text = "Cannot perform this operation on a closed dataset", prefixed = true; break;
        case DataSetError::Empty: text = "Cannot perform this operation on an empty dataset", prefixed = true; break;
        case DataSetError::FieldRequired: text = "Field '%s' must have a value"; break;
        case DataSetError::FieldNotFound: text = "Field '%s' not found", prefixed = true; break;
        case DataSetError::NotEditing: text = "Dataset not in edit or insert mode", prefixed = true; break;
        case DataSetError::BadInteger: text = "'%s' is not a valid integer value for %s", quotes = true; break;
        case DataSetError::BadFloat: text = "'%s' is not a valid floating point value for %s", quotes = true; break;
        case DataSetError::BadDecimal: text = "'%s' is not a valid decimal value for %s", quotes = true; break;
        case DataSetError::BadDate: text = "'%s' is not a valid date for %s", quotes = true; break;
        case DataSetError::BadTime: text = "'%s' is not a valid time for %s", quotes = true; break;
        case DataSetError::BadDateTime: text = "'%s' is not a valid date and time for %s", quotes = true; break;
        case DataSetError::BadYear: text = "'%s' is not a valid year for %s", quotes = true; break;
        case DataSetError::BadBinary:
            text = "'%s' is not a valid binary value for %s (0x followed by two hexadecimal digits per byte)";
            quotes = true;
            break;
        case DataSetError::OutOfRange: text = "'%s' is out of range for %s (%s)", quotes = true; break;
        // Leaves quotes unset: the first argument is the offending character, not the whole text.
        case DataSetError::NotInCharacterSet:
            text = "Character '%s' cannot be stored in column %s (character set [%s])";
            break;
        case DataSetError::TooManyCharacters:
            // The limit is the third argument, the same one that decides between singular and
            // plural, so it has to be passed as plain digits: "1" gives "at most 1 character".
            text = one ? "'%s' is too long for %s (at most %s character)"
                       : "'%s' is too long for %s (at most %s characters)";
            quotes = true;
            break;
        case DataSetError::TooManyBytes:
            text = one ? "'%s' is too long for %s (at most %s byte)" : "'%s' is too long for %s (at most %s bytes)";
            quotes = true;
            break;
        case DataSetError::TooLongToEdit:
            // The first argument is the field's name here, so it is not shortened.
            text = "Field '%s' holds %s bytes, more than the grid edits in place (%s)";
            break;
        case DataSetError::SpatialNotEditable:
            text = "Field '%s' holds a spatial value, which the grid shows as the server's bytes but does not edit";
            break;
    }
    std::string out;
    // An unnamed data set gets no prefix, which avoids a message starting with ": ". A named one
    // gives, for example, "Orders: Field 'Total' not found".
    if (prefixed && !dataSetName.empty()) out.append(dataSetName).append(": ");
    // The empty() test also guards args[0] below.
    if (!quotes || args.empty()) return out.append(fill(text, args));
    // Works on a copy because args belongs to the caller. Only the first argument is cut: a pasted
    // text of 100 characters appears as its first 40 and an ellipsis, while column name and limit
    // stay whole.
    std::vector<std::string> quotedArgs = args;
    // A page pasted into the wrong cell does not fill the box.
    quotedArgs[0] = shortenedText(args[0], 40);
    return out.append(fill(text, quotedArgs));
}

}  // namespace dbaccess
