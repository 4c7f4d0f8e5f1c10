// Fuzz target of the option texts: "Group.Option=value" as a definition line gives it, assigned to
// a connection's options under a manager's. Every outcome is checked against a reference: a name
// that is no option group is passed over; an unknown option is 341 and a refused value 342, each
// naming the definition and the file and changing nothing; an accepted value reads back as the
// reference parses it, at the connection's level only. The integer and boolean texts themselves
// are compared with their reference forms too.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ascii_text.h"
#include "errors.h"
#include "options.h"
#include "oracle.h"

using namespace dbaccess;
using fuzz::require;

namespace {

// Selects how expected() reads a value. Items is the one kind whose exact result is not predicted.
enum class Kind { Integer, Boolean, Enum, Items, Text };

// One row of the reference table: how an option is named, which values it takes and how to read it
// back. `min` and `max` are used for Integer only, and both bounds are allowed.
struct Option {
    const char* group;
    const char* name;
    Kind kind;
    long long min = 0, max = 0;
    std::vector<const char*> names = {};  // Enum: the value names, in the enum's order
    // Every type is brought down to one number so that a single comparison serves all options: an
    // enum gives its position, a boolean 0 or 1, a text its hash.
    std::function<long long(const TDbOptionSet&)> get = {};
    std::function<bool(const TDbOptionSet&)> assigned = {};
};

// The reference list of options, which decides what counts as a group, as an unknown option and as
// an allowed value. An option missing here is expected to be refused with 341, so one added to the
// library needs a row.
const std::vector<Option>& options() {
    using F = TDbFetchOptions;
    using Fo = TDbFormatOptions;
    using U = TDbUpdateOptions;
    using R = TDbResourceOptions;
    // Lets a row pass generic lambdas, which become std::function objects at this call.
    auto opt = [](const char* group, const char* name, Kind kind, long long min, long long max,
                  std::vector<const char*> names, std::function<long long(const TDbOptionSet&)> get,
                  std::function<bool(const TDbOptionSet&)> assigned) {
        return Option{group, name, kind, min, max, std::move(names), std::move(get), std::move(assigned)};
    };
    auto boolean = [&](const char* group, const char* name, std::function<long long(const TDbOptionSet&)> get,
                       std::function<bool(const TDbOptionSet&)> assigned) {
        return opt(group, name, Kind::Boolean, 0, 1, {}, std::move(get), std::move(assigned));
    };
    // Built at the first call and kept. Checks hold pointers to its elements, which stay valid
    // because the vector never changes. The numbers are long long because the upper bound of
    // CmdExecTimeout, 4294967295, does not fit a 32-bit int.
    static const std::vector<Option> all = {
        opt("FetchOptions", "Mode", Kind::Enum, 0, 0, {"fmManual", "fmOnDemand", "fmAll", "fmExactRecsMax"},
            [](auto& s) { return (long long)s.FetchOptions.Mode(); }, [](auto& s) { return s.FetchOptions.isAssigned(F::fvMode); }),
        opt("FetchOptions", "RowsetSize", Kind::Integer, 1, 2147483647, {},
            [](auto& s) { return (long long)s.FetchOptions.RowsetSize(); }, [](auto& s) { return s.FetchOptions.isAssigned(F::fvRowsetSize); }),
        opt("FetchOptions", "RecsSkip", Kind::Integer, -1, 2147483647, {},
            [](auto& s) { return (long long)s.FetchOptions.RecsSkip(); }, [](auto& s) { return s.FetchOptions.isAssigned(F::fvRecsSkip); }),
        opt("FetchOptions", "RecsMax", Kind::Integer, -1, 2147483647, {},
            [](auto& s) { return (long long)s.FetchOptions.RecsMax(); }, [](auto& s) { return s.FetchOptions.isAssigned(F::fvRecsMax); }),
        opt("FetchOptions", "AutoFetchAll", Kind::Enum, 0, 0, {"afAll", "afTruncate", "afDisable"},
            [](auto& s) { return (long long)s.FetchOptions.AutoFetchAll(); }, [](auto& s) { return s.FetchOptions.isAssigned(F::fvAutoFetchAll); }),
        opt("FetchOptions", "Items", Kind::Items, 0, 7, {},
            [](auto& s) { return (long long)s.FetchOptions.Items(); }, [](auto& s) { return s.FetchOptions.isAssigned(F::fvItems); }),
        boolean("FormatOptions", "StrsTrim",
                [](auto& s) { return (long long)s.FormatOptions.StrsTrim(); }, [](auto& s) { return s.FormatOptions.isAssigned(Fo::fvStrsTrim); }),
        opt("FormatOptions", "MaxStringSize", Kind::Integer, 1, 2147483647, {},
            [](auto& s) { return (long long)s.FormatOptions.MaxStringSize(); }, [](auto& s) { return s.FormatOptions.isAssigned(Fo::fvMaxStringSize); }),
        boolean("UpdateOptions", "EnableInsert",
                [](auto& s) { return (long long)s.UpdateOptions.EnableInsert(); }, [](auto& s) { return s.UpdateOptions.isAssigned(U::uvEnableInsert); }),
        boolean("UpdateOptions", "EnableUpdate",
                [](auto& s) { return (long long)s.UpdateOptions.EnableUpdate(); }, [](auto& s) { return s.UpdateOptions.isAssigned(U::uvEnableUpdate); }),
        boolean("UpdateOptions", "EnableDelete",
                [](auto& s) { return (long long)s.UpdateOptions.EnableDelete(); }, [](auto& s) { return s.UpdateOptions.isAssigned(U::uvEnableDelete); }),
        boolean("UpdateOptions", "UpdateChangedFields",
                [](auto& s) { return (long long)s.UpdateOptions.UpdateChangedFields(); }, [](auto& s) { return s.UpdateOptions.isAssigned(U::uvUpdateChangedFields); }),
        opt("UpdateOptions", "UpdateMode", Kind::Enum, 0, 0, {"upWhereAll", "upWhereChanged", "upWhereKeyOnly"},
            [](auto& s) { return (long long)s.UpdateOptions.UpdateMode(); }, [](auto& s) { return s.UpdateOptions.isAssigned(U::uvUpdateMode); }),
        opt("UpdateOptions", "LockMode", Kind::Enum, 0, 0, {"lmNone", "lmPessimistic", "lmOptimistic"},
            [](auto& s) { return (long long)s.UpdateOptions.LockMode(); }, [](auto& s) { return s.UpdateOptions.isAssigned(U::uvLockMode); }),
        opt("UpdateOptions", "RefreshMode", Kind::Enum, 0, 0, {"rmManual", "rmOnDemand", "rmAll"},
            [](auto& s) { return (long long)s.UpdateOptions.RefreshMode(); }, [](auto& s) { return s.UpdateOptions.isAssigned(U::uvRefreshMode); }),
        boolean("UpdateOptions", "CountUpdatedRecords",
                [](auto& s) { return (long long)s.UpdateOptions.CountUpdatedRecords(); }, [](auto& s) { return s.UpdateOptions.isAssigned(U::uvCountUpdatedRecords); }),
        boolean("UpdateOptions", "CheckRequired",
                [](auto& s) { return (long long)s.UpdateOptions.CheckRequired(); }, [](auto& s) { return s.UpdateOptions.isAssigned(U::uvCheckRequired); }),
        opt("UpdateOptions", "KeyFields", Kind::Text, 0, 0, {},
            [](auto& s) { return (long long)std::hash<std::string>{}(s.UpdateOptions.KeyFields()); }, [](auto& s) { return s.UpdateOptions.isAssigned(U::uvKeyFields); }),
        boolean("ResourceOptions", "AutoConnect",
                [](auto& s) { return (long long)s.ResourceOptions.AutoConnect(); }, [](auto& s) { return s.ResourceOptions.isAssigned(R::rvAutoConnect); }),
        boolean("ResourceOptions", "AutoReconnect",
                [](auto& s) { return (long long)s.ResourceOptions.AutoReconnect(); }, [](auto& s) { return s.ResourceOptions.isAssigned(R::rvAutoReconnect); }),
        boolean("ResourceOptions", "KeepConnection",
                [](auto& s) { return (long long)s.ResourceOptions.KeepConnection(); }, [](auto& s) { return s.ResourceOptions.isAssigned(R::rvKeepConnection); }),
        boolean("ResourceOptions", "Persistent",
                [](auto& s) { return (long long)s.ResourceOptions.Persistent(); }, [](auto& s) { return s.ResourceOptions.isAssigned(R::rvPersistent); }),
        opt("ResourceOptions", "CmdExecMode", Kind::Enum, 0, 0, {"amBlocking", "amNonBlocking", "amCancelDialog", "amAsync"},
            [](auto& s) { return (long long)s.ResourceOptions.CmdExecMode(); }, [](auto& s) { return s.ResourceOptions.isAssigned(R::rvCmdExecMode); }),
        opt("ResourceOptions", "CmdExecTimeout", Kind::Integer, 0, 4294967295, {},
            [](auto& s) { return (long long)s.ResourceOptions.CmdExecTimeout(); }, [](auto& s) { return s.ResourceOptions.isAssigned(R::rvCmdExecTimeout); }),
        boolean("ResourceOptions", "SilentMode",
                [](auto& s) { return (long long)s.ResourceOptions.SilentMode(); }, [](auto& s) { return s.ResourceOptions.isAssigned(R::rvSilentMode); }),
    };
    return all;
}

// Writes down each option's value and whether it is assigned at this level, so comparing two
// snapshots shows any change. A RowsetSize of 7 set at this level gives "7+,", the same value
// without an assignment "7-,". KeyFields is added in full, since the table holds only its hash.
std::string snapshot(const TDbOptionSet& s) {
    std::string out;
    for (const Option& o : options()) out += std::to_string(o.get(s)) + (o.assigned(s) ? "+" : "-") + ",";
    return out + s.UpdateOptions.KeyFields();
}

bool sameAscii(std::string_view a, std::string_view b) { return fuzz::lowered(a) == fuzz::lowered(b); }

// What the reference expects of `value` for option `o`: nullopt when it must be refused.
std::optional<long long> expected(const Option& o, std::string_view value) {
    // Each kind follows its own rule, and the number returned is in the form the option's `get`
    // gives, so the two can be compared directly.
    switch (o.kind) {
        case Kind::Integer: {
            const auto v = fuzz::referenceInteger(value);
            // With the bounds of RowsetSize, 1 to 2147483647, a value of 0 is refused; for
            // RecsSkip even -1 is allowed.
            if (!v || *v < o.min || *v > o.max) return std::nullopt;
            return v;
        }
        case Kind::Boolean: {
            const auto v = fuzz::referenceBoolean(value);
            if (!v) return std::nullopt;
            return *v ? 1 : 0;
        }
        case Kind::Enum:
            // The position in `names` has to equal the enum's numeric value: "fmAll" is found at
            // index 2 and compared with Mode() cast to a number. Blanks around the name and its
            // case do not matter.
            for (size_t i = 0; i < o.names.size(); ++i)
                if (sameAscii(fuzz::trimmed(value), o.names[i])) return (long long)i;
            return std::nullopt;
        case Kind::Text:
            // A text is never refused. It is trimmed and hashed just as `get` hashes the stored
            // value, so equal texts give equal numbers.
            return (long long)std::hash<std::string>{}(std::string(fuzz::trimmed(value)));
        case Kind::Items:
            // Has a value only so that it does not read as a refusal. checkAssignment() leaves
            // this kind out of the comparisons that would use it.
            return -1;  // a set in brackets or not: checked by its bits only
    }
    return std::nullopt;
}

// The end shared by the 341 and 342 messages. It has to match the definition name and the path
// given to assignParameter() below.
constexpr const char* kPlace = " of definition [Fuzz] in [/fuzz/DbConnectionDefs.ini]";

// Assigns one value to a fresh pair of option sets and checks which of three outcomes follows: an
// exception, a name passed over, or a value taken. Both sets are compared with snapshots from
// before, since only the connection may change, and only when the value is taken.
void checkAssignment(std::string_view name, std::string_view value) {
    TDbOptionSet manager, connection;
    connection.setParent(&manager);
    // Values at the manager's level that no default has, to see where a read comes from.
    manager.FetchOptions.setRowsetSize(7);
    manager.ResourceOptions.setCmdExecTimeout(9);
    manager.UpdateOptions.setKeyFields("id");
    // Taken after the parent and its values are set, so that this preparation does not later look
    // like a change made by the assignment.
    const std::string managerBefore = snapshot(manager), before = snapshot(connection);

    // The first dot splits the name, so "FetchOptions.Mode.x" asks for an option "Mode.x", which
    // is unknown. Blanks after the dot are dropped, but one before it stays part of the group:
    // "FetchOptions .Mode" is in no group.
    const size_t dot = name.find('.');
    const Option* target = nullptr;
    bool isGroup = false;
    if (dot != name.npos) {
        const std::string_view group = name.substr(0, dot), option = fuzz::trimmed(name.substr(dot + 1));
        for (const Option& o : options()) {
            if (!sameAscii(group, o.group)) continue;
            // Set before the option's name is compared, so that a known group with an unknown
            // option can be told from a name outside all groups. The first must raise, the second
            // is passed over.
            isGroup = true;
            if (sameAscii(option, o.name)) target = &o;
        }
    }

    bool taken = false;
    try {
        taken = connection.assignParameter(name, value, "Fuzz", "/fuzz/DbConnectionDefs.ini");
    } catch (const EDbException& e) {
        require(isGroup, "only a name in an option group raises");
        // Covers values and assigned marks alike, so a refusal that left the option marked as
        // assigned would fail too.
        require(snapshot(connection) == before, "a refused assignment changes nothing");
        // The message is expected to spell the group as the table does but the option as it was
        // typed: "fetchoptions.mode" is reported as "FetchOptions.mode".
        const std::string option = (target ? std::string(target->group) : "") + "." + std::string(fuzz::trimmed(name.substr(dot + 1)));
        if (!target) {
            require(e.ErrorCode() == 341, "an unknown option is 341");
            // Only the end of the 341 message is checked, whereas 342 below is compared word for
            // word.
            require(e.Message().find(kPlace) != std::string::npos, "341 names the definition and the file");
        } else {
            require(e.ErrorCode() == 342, "a refused value is 342");
            require(e.Message() == "[DbAccess][Stan][Def]-342. Value [" + std::string(value) + "] is invalid for option [" +
                                       option + "]" + kPlace,
                    "342 names the value, the option, the definition and the file");
            // Without this, a driver of the options that refused good values with a proper message
            // would pass. Items is exempt because its expected value is always -1 and says nothing
            // about whether the text is valid.
            require(!expected(*target, value) || target->kind == Kind::Items, "the value the reference accepts is accepted");
        }
        require(snapshot(manager) == managerBefore, "the manager's options stay as they were");
        return;
    }
    // Works in both directions: a name outside the groups may not be claimed, and one inside them
    // may not be silently skipped.
    require(taken == isGroup, "a name is taken exactly when it is in an option group");
    require(snapshot(manager) == managerBefore, "the manager's options stay as they were");
    if (!taken) {
        require(snapshot(connection) == before, "a name passed over changes nothing");
        return;
    }
    // An unknown option has to end in the handler above, so from here on `target` can be
    // dereferenced.
    require(target != nullptr, "an unknown option is never taken");
    // The value alone would not show this, since an assigned value can equal the one read before.
    require(target->assigned(connection), "an accepted value is assigned at the connection's level");
    const auto want = expected(*target, value);
    if (target->kind == Kind::Items) {
        // Three members make three bits, so 0 to 7 covers every combination. The return keeps the
        // placeholder -1 from being compared below.
        require(target->get(connection) >= 0 && target->get(connection) <= 7, "fetch items are a set of the three");
        return;
    }
    // Has to come before the next check, which dereferences `want`. This is where a value accepted
    // out of range is caught, such as 0 for RowsetSize.
    require(want.has_value(), "the value the reference refuses is refused");
    // For "FetchOptions.Mode=fmAll" both sides are 2.
    require(target->get(connection) == *want, "an accepted value reads back as the reference reads it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The whole input is tried as a number and as a boolean before it is split. Comparing the
    // optionals checks the refusals as well as the values.
    require(parseInteger(text) == fuzz::referenceInteger(text), "an integer text is read as the reference reads it");
    require(parseBoolean(text) == fuzz::referenceBoolean(text), "a boolean text is read as the reference reads it");

    // Only the first "=" splits, so "UpdateOptions.KeyFields=a=b" assigns "a=b". Without one, the
    // whole text is the name and the value is empty, so that case is tried too.
    const size_t eq = text.find('=');
    // Name and value are trimmed here, so checkAssignment() can expect the error message to quote
    // the value exactly as it is passed.
    const std::string_view name = fuzz::trimmed(text.substr(0, eq));
    const std::string_view value = eq == text.npos ? std::string_view() : fuzz::trimmed(text.substr(eq + 1));
    checkAssignment(name, value);
    return 0;
}
