// Text forms of the options, as a definition's "FetchOptions.RowsetSize=100" lines give them.
#include "options.h"

#include <climits>
#include <optional>

#include "ascii_text.h"
#include "errors.h"

namespace dbaccess {

namespace {

// One row of a name table. E is an enum class for single choices and plain unsigned for flags that
// are combined.
template <class E>
struct EnumName {
    const char* name;
    E value;
};

// The option being assigned and the place of its text, for the error texts.
struct OptionAt {
    // Both texts are owned copies, built before the value is converted, so that the helpers below
    // can raise a full message without knowing the group or the definition.
    std::string option;
    std::string place;
};

// Being noreturn, this lets the callers dereference their optional right after the check, with no
// else branch.
[[noreturn]] void badValue(std::string_view value, const OptionAt& at) {
    raiseDbError(DbError::BadOptionValue, {std::string(value), at.option, at.place});
}

[[noreturn]] void unknownOption(const OptionAt& at) { raiseDbError(DbError::UnknownOption, {at.option, at.place}); }

// N is deduced from the array, so a row can be added to a table without keeping a count anywhere.
template <class E, size_t N>
std::optional<E> findName(std::string_view text, const EnumName<E> (&names)[N]) {
    // Blanks around the text and its case don't matter: " FMALL " finds fmAll. Text that is blank
    // matches no row and gives nullopt, which the callers turn into an error.
    for (const auto& n : names)
        if (sameText(trimText(text), n.name)) return n.value;
    return std::nullopt;
}

// For options that take exactly one name; sets of names go through itemsValue.
template <class E, size_t N>
E enumValue(std::string_view value, const EnumName<E> (&names)[N], const OptionAt& option) {
    const auto v = findName(value, names);
    if (!v) badValue(value, option);
    return *v;
}

// The caller gives the lower bound, the upper one is INT_MAX. The range is tested before the
// narrowing cast, so 2147483648 is refused instead of turning into another number.
int intValue(std::string_view value, const OptionAt& option, long long min) {
    const auto v = parseInteger(value);
    if (!v || *v < min || *v > INT_MAX) badValue(value, option);
    return int(*v);
}

bool boolValue(std::string_view value, const OptionAt& option) {
    const auto v = parseBoolean(value);
    if (!v) badValue(value, option);
    return *v;
}

// These names are the texts accepted in a definition. A new enumerator can't be set from there
// until it has a row here.
constexpr EnumName<TDbFetchMode> kFetchModes[] = {{"fmManual", TDbFetchMode::fmManual},
                                                   {"fmOnDemand", TDbFetchMode::fmOnDemand},
                                                   {"fmAll", TDbFetchMode::fmAll},
                                                   {"fmExactRecsMax", TDbFetchMode::fmExactRecsMax}};
constexpr EnumName<TDbAutoFetchAll> kAutoFetch[] = {{"afAll", TDbAutoFetchAll::afAll},
                                                     {"afTruncate", TDbAutoFetchAll::afTruncate},
                                                     {"afDisable", TDbAutoFetchAll::afDisable}};
// The values are flag bits, held as unsigned so that itemsValue can OR them together.
constexpr EnumName<unsigned> kFetchItems[] = {{"fiBlobs", fiBlobs}, {"fiDetails", fiDetails}, {"fiMeta", fiMeta}};
constexpr EnumName<TDbUpdateMode> kUpdateModes[] = {{"upWhereAll", TDbUpdateMode::upWhereAll},
                                                     {"upWhereChanged", TDbUpdateMode::upWhereChanged},
                                                     {"upWhereKeyOnly", TDbUpdateMode::upWhereKeyOnly}};
constexpr EnumName<TDbLockMode> kLockModes[] = {{"lmNone", TDbLockMode::lmNone},
                                                 {"lmPessimistic", TDbLockMode::lmPessimistic},
                                                 {"lmOptimistic", TDbLockMode::lmOptimistic}};
constexpr EnumName<TDbRefreshMode> kRefreshModes[] = {{"rmManual", TDbRefreshMode::rmManual},
                                                       {"rmOnDemand", TDbRefreshMode::rmOnDemand},
                                                       {"rmAll", TDbRefreshMode::rmAll}};
constexpr EnumName<TDbCmdExecMode> kExecModes[] = {{"amBlocking", TDbCmdExecMode::amBlocking},
                                                    {"amNonBlocking", TDbCmdExecMode::amNonBlocking},
                                                    {"amCancelDialog", TDbCmdExecMode::amCancelDialog},
                                                    {"amAsync", TDbCmdExecMode::amAsync}};

// "[fiBlobs, fiMeta]" or "fiBlobs,fiMeta"; "[]" is the empty set.
unsigned itemsValue(std::string_view value, const OptionAt& option) {
    std::string_view v = trimText(value);
    if (!v.empty() && v.front() == '[') {
        // A lone "[" fails here, since its last character is the same bracket. After this check
        // the text has at least two characters, so size() - 2 can't wrap below zero.
        if (v.back() != ']') badValue(value, option);
        v = v.substr(1, v.size() - 2);
    }
    unsigned items = 0;
    // With "fiBlobs, fiMeta" the first pass takes the text before the comma at 7 and drops 8
    // characters, and the second takes " fiMeta" and leaves by the break. A blank rest ends the
    // loop, so "fiBlobs," is accepted, while the empty item in "fiBlobs,,fiMeta" is an error. A
    // repeated name changes nothing.
    while (!trimText(v).empty()) {
        const size_t comma = v.find(',');
        // The error names the whole value, not the one item in it.
        const auto item = findName(v.substr(0, comma), kFetchItems);
        if (!item) badValue(value, option);
        items |= *item;
        // Needed before the next line: npos + 1 wraps to 0, nothing would be removed and the last
        // item would be read forever.
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
    }
    return items;
}

}  // namespace

// Here `name` is the part after the group's dot. The value is converted before the setter runs, so
// a bad one raises and leaves the option as it was. The three methods below follow the same
// pattern.
void TDbFetchOptions::assignByName(std::string_view name, std::string_view value, std::string_view definition,
                                   std::string_view file) {
    const OptionAt option{"FetchOptions." + std::string(name), definitionPlaceText(definition, file)};
    if (sameText(name, "Mode")) setMode(enumValue(value, kFetchModes, option));
    else if (sameText(name, "RowsetSize")) setRowsetSize(intValue(value, option, 1));
    else if (sameText(name, "RecsSkip")) setRecsSkip(intValue(value, option, -1));
    else if (sameText(name, "RecsMax")) setRecsMax(intValue(value, option, -1));
    else if (sameText(name, "AutoFetchAll")) setAutoFetchAll(enumValue(value, kAutoFetch, option));
    else if (sameText(name, "Items")) setItems(itemsValue(value, option));
    else unknownOption(option);
}

void TDbFormatOptions::assignByName(std::string_view name, std::string_view value, std::string_view definition,
                                    std::string_view file) {
    // The group's name is put back in front, so that an error shows the option as the definition
    // spells it.
    const OptionAt option{"FormatOptions." + std::string(name), definitionPlaceText(definition, file)};
    if (sameText(name, "StrsTrim")) setStrsTrim(boolValue(value, option));
    else if (sameText(name, "MaxStringSize")) setMaxStringSize(intValue(value, option, 1));
    else unknownOption(option);
}

// Names are compared one after another without regard to case; a new option needs its own branch
// before the final else, or it is reported as unknown.
void TDbUpdateOptions::assignByName(std::string_view name, std::string_view value, std::string_view definition,
                                    std::string_view file) {
    const OptionAt option{"UpdateOptions." + std::string(name), definitionPlaceText(definition, file)};
    if (sameText(name, "EnableInsert")) setEnableInsert(boolValue(value, option));
    else if (sameText(name, "EnableUpdate")) setEnableUpdate(boolValue(value, option));
    else if (sameText(name, "EnableDelete")) setEnableDelete(boolValue(value, option));
    else if (sameText(name, "UpdateChangedFields")) setUpdateChangedFields(boolValue(value, option));
    else if (sameText(name, "UpdateMode")) setUpdateMode(enumValue(value, kUpdateModes, option));
    else if (sameText(name, "LockMode")) setLockMode(enumValue(value, kLockModes, option));
    else if (sameText(name, "RefreshMode")) setRefreshMode(enumValue(value, kRefreshModes, option));
    else if (sameText(name, "CountUpdatedRecords")) setCountUpdatedRecords(boolValue(value, option));
    else if (sameText(name, "CheckRequired")) setCheckRequired(boolValue(value, option));
    else if (sameText(name, "KeyFields")) setKeyFields(std::string(trimText(value)));
    else unknownOption(option);
}

void TDbResourceOptions::assignByName(std::string_view name, std::string_view value, std::string_view definition,
                                      std::string_view file) {
    const OptionAt option{"ResourceOptions." + std::string(name), definitionPlaceText(definition, file)};
    if (sameText(name, "AutoConnect")) setAutoConnect(boolValue(value, option));
    else if (sameText(name, "AutoReconnect")) setAutoReconnect(boolValue(value, option));
    else if (sameText(name, "KeepConnection")) setKeepConnection(boolValue(value, option));
    else if (sameText(name, "Persistent")) setPersistent(boolValue(value, option));
    else if (sameText(name, "CmdExecMode")) setCmdExecMode(enumValue(value, kExecModes, option));
    else if (sameText(name, "CmdExecTimeout")) {
        // Not intValue, because the setter takes a uint32_t and the upper limit is kNoTimeout, not
        // INT_MAX. The sign must be tested before the cast: -1 would otherwise become 4294967295.
        const auto v = parseInteger(value);
        if (!v || *v < 0 || *v > kNoTimeout) badValue(value, option);
        setCmdExecTimeout(uint32_t(*v));
    } else if (sameText(name, "SilentMode")) setSilentMode(boolValue(value, option));
    else unknownOption(option);
}

// Links each group to the same group of the parent, by pointer and not by copy. A null parent
// gives every group null; the test comes first because a member of a null parent must not be
// addressed.
void TDbOptionSet::setParent(const TDbOptionSet* parent) {
    FetchOptions.setParent(parent ? &parent->FetchOptions : nullptr);
    FormatOptions.setParent(parent ? &parent->FormatOptions : nullptr);
    UpdateOptions.setParent(parent ? &parent->UpdateOptions : nullptr);
    ResourceOptions.setParent(parent ? &parent->ResourceOptions : nullptr);
}

// False means the parameter is no option at all: it has no dot or its group is unknown. Once the
// group is known, a wrong option name or value raises instead of returning false.
bool TDbOptionSet::assignParameter(std::string_view name, std::string_view value, std::string_view definition,
                                   std::string_view file) {
    // The first dot splits the name, so "FetchOptions.A.B" looks for the option "A.B". Blanks are
    // trimmed from the option's name but not from the group's.
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view group = name.substr(0, dot);
    const std::string_view option = trimText(name.substr(dot + 1));
    if (sameText(group, "FetchOptions")) FetchOptions.assignByName(option, value, definition, file);
    else if (sameText(group, "FormatOptions")) FormatOptions.assignByName(option, value, definition, file);
    else if (sameText(group, "UpdateOptions")) UpdateOptions.assignByName(option, value, definition, file);
    else if (sameText(group, "ResourceOptions")) ResourceOptions.assignByName(option, value, definition, file);
    else return false;
    return true;
}

// The result is ignored on purpose of the split above: other parameters, such as VendorLib, are
// passed over. Parameters apply in order, so a later duplicate replaces an earlier one, and an
// error leaves those before it applied. The index is needed because FileOf gives the file of each
// parameter separately.
void TDbOptionSet::assignParameters(const TDbDefinition& def) {
    const auto& params = def.Params();
    for (size_t i = 0; i < params.size(); ++i) assignParameter(params[i].first, params[i].second, def.Name(), def.FileOf(i));
}

}  // namespace dbaccess
