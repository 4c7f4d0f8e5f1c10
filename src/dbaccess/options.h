// The four option groups (fetch, format, update, resource). Each group records which values are
// assigned at its own level; a value not assigned there is read from the parent group (manager ->
// connection -> query), and the manager's unassigned values are the defaults below.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "definitions.h"

namespace dbaccess {

// One level of one option group: a Data value, a bit per option telling whether it was assigned
// here, and a pointer to the same group one level up. Reads climb the chain and stop at the first
// level with the bit set, so a later change at the connection shows in a query that did not assign
// that option. N must cover every id in use, since std::bitset throws std::out_of_range beyond it.
template <class Data, size_t N>
class TOptionGroup {
public:
    // Keeps only the address, so the parent must outlive this group or be replaced first; null
    // ends the chain here.
    void setParent(const TOptionGroup* parent) { parent_ = parent; }
    // Looks at this level alone: an inherited option reports false.
    bool isAssigned(size_t id) const { return assigned_.test(id); }
    // Clears the bit and leaves the old value in data_, where get() no longer looks; the option is
    // inherited again from the next read on.
    void clearAssigned(size_t id) { assigned_.reset(id); }
    void clearAll() { assigned_.reset(); }

protected:
    // Example: the manager assigns RowsetSize 100, and the connection and the query assign
    // nothing, so the query reads 100. After setRowsetSize(10) on the query it reads 10, and after
    // clearAssigned() 100 again.
    template <class T>
    T get(T Data::*member, size_t id) const {
        for (const TOptionGroup* g = this; g; g = g->parent_)
            if (g->assigned_.test(id)) return g->data_.*member;
        // A fresh Data supplies the default, not data_, which may still hold a value from before
        // clearAssigned().
        return Data{}.*member;
    }
    // T is deduced from both the member and the value, so a setter with a different type does not
    // compile. Assigning a value equal to the inherited one still sets the bit and cuts the option
    // off from later changes above.
    template <class T>
    void put(T Data::*member, size_t id, T value) {
        data_.*member = std::move(value);
        assigned_.set(id);
    }

private:
    Data data_{};
    std::bitset<N> assigned_;
    const TOptionGroup* parent_ = nullptr;
};

// ---- Fetch ----
enum class TDbFetchMode { fmManual, fmOnDemand, fmAll, fmExactRecsMax };
// Decides what becomes of unread rows before the connection goes offline: with afAll the data set
// reads them first, with the other two it does not.
enum class TDbAutoFetchAll { afAll, afTruncate, afDisable };
// Bit flags, combined with | into the unsigned Items value; TDbDataSet tests fiMeta when it opens.
enum TDbFetchItem : unsigned { fiBlobs = 1, fiDetails = 2, fiMeta = 4 };

struct TDbFetchData {
    TDbFetchMode Mode = TDbFetchMode::fmOnDemand;
    int RowsetSize = 50;
    int RecsSkip = -1;
    int RecsMax = -1;
    TDbAutoFetchAll AutoFetchAll = TDbAutoFetchAll::afAll;
    // 1 | 2 | 4 gives 7, so all three items are on by default.
    unsigned Items = fiBlobs | fiDetails | fiMeta;
};

// The 6 is the number of ids in Value; a new option needs a field in TDbFetchData, an id, a getter
// and setter pair and a larger count.
class TDbFetchOptions : public TOptionGroup<TDbFetchData, 6> {
public:
    // The ids are bit positions in assigned_. A getter must use the same id as its setter, or a
    // value put at this level is not found.
    enum Value { fvMode, fvRowsetSize, fvRecsSkip, fvRecsMax, fvAutoFetchAll, fvItems };
    TDbFetchMode Mode() const { return get(&TDbFetchData::Mode, fvMode); }
    void setMode(TDbFetchMode v) { put(&TDbFetchData::Mode, fvMode, v); }
    int RowsetSize() const { return get(&TDbFetchData::RowsetSize, fvRowsetSize); }
    void setRowsetSize(int v) { put(&TDbFetchData::RowsetSize, fvRowsetSize, v); }
    int RecsSkip() const { return get(&TDbFetchData::RecsSkip, fvRecsSkip); }
    void setRecsSkip(int v) { put(&TDbFetchData::RecsSkip, fvRecsSkip, v); }
    int RecsMax() const { return get(&TDbFetchData::RecsMax, fvRecsMax); }
    void setRecsMax(int v) { put(&TDbFetchData::RecsMax, fvRecsMax, v); }
    TDbAutoFetchAll AutoFetchAll() const { return get(&TDbFetchData::AutoFetchAll, fvAutoFetchAll); }
    void setAutoFetchAll(TDbAutoFetchAll v) { put(&TDbFetchData::AutoFetchAll, fvAutoFetchAll, v); }
    unsigned Items() const { return get(&TDbFetchData::Items, fvItems); }
    // Replaces the whole mask, inherited items included: to drop only fiMeta from 7, pass 3.
    void setItems(unsigned v) { put(&TDbFetchData::Items, fvItems, v); }

    // Assigns the option `name` (case ignored) from its text form; raises 341/342, which name the
    // definition and the file (if any) the text came from.
    void assignByName(std::string_view name, std::string_view value, std::string_view definition,
                      std::string_view file = {});
};

// ---- Format ----
struct TDbMapRule {
    std::string SourceDataType;
    std::string TargetDataType;
};

struct TDbFormatData {
    bool OwnMapRules = false;
    std::vector<TDbMapRule> MapRules;
    bool StrsTrim = true;
    int MaxStringSize = 32767;
};

class TDbFormatOptions : public TOptionGroup<TDbFormatData, 3> {
public:
    enum Value { fvMapRules, fvStrsTrim, fvMaxStringSize };
    // The rules of the nearest level that owns its rules.
    std::vector<TDbMapRule> MapRules() const { return get(&TDbFormatData::MapRules, fvMapRules); }
    // Ownership is the assigned bit itself, so setMapRules() makes the rules owned as well, even
    // with an empty list, which then hides the parent's rules.
    bool OwnMapRules() const { return isAssigned(fvMapRules); }
    void setOwnMapRules(bool own) {
        // MapRules() runs before the bit is set, so a level that owned nothing starts with a copy
        // of the inherited rules; a level that already owns rules keeps them.
        if (own) put(&TDbFormatData::MapRules, fvMapRules, MapRules());
        else clearAssigned(fvMapRules);
    }
    void setMapRules(std::vector<TDbMapRule> v) { put(&TDbFormatData::MapRules, fvMapRules, std::move(v)); }
    bool StrsTrim() const { return get(&TDbFormatData::StrsTrim, fvStrsTrim); }
    void setStrsTrim(bool v) { put(&TDbFormatData::StrsTrim, fvStrsTrim, v); }
    int MaxStringSize() const { return get(&TDbFormatData::MaxStringSize, fvMaxStringSize); }
    void setMaxStringSize(int v) { put(&TDbFormatData::MaxStringSize, fvMaxStringSize, v); }

    void assignByName(std::string_view name, std::string_view value, std::string_view definition,
                      std::string_view file = {});
};

// ---- Update ----
enum class TDbUpdateMode { upWhereAll, upWhereChanged, upWhereKeyOnly };
enum class TDbLockMode { lmNone, lmPessimistic, lmOptimistic };
// rmManual turns off the read-back of an inserted row in TDbDataSet; the other two both leave it
// on.
enum class TDbRefreshMode { rmManual, rmOnDemand, rmAll };

struct TDbUpdateData {
    bool EnableInsert = true;
    bool EnableUpdate = true;
    bool EnableDelete = true;
    bool UpdateChangedFields = true;
    TDbUpdateMode UpdateMode = TDbUpdateMode::upWhereKeyOnly;
    TDbLockMode LockMode = TDbLockMode::lmNone;
    TDbRefreshMode RefreshMode = TDbRefreshMode::rmOnDemand;
    // When true, a save or delete that affects any number of rows other than 1 raises an error
    // after the statement has run.
    bool CountUpdatedRecords = true;
    bool CheckRequired = true;
    std::string KeyFields;
};

// The data set hands this group to a new TDbUpdateSqlGenerator for each statement, so a changed
// option counts from the next save or delete.
class TDbUpdateOptions : public TOptionGroup<TDbUpdateData, 10> {
public:
    enum Value {
        uvEnableInsert, uvEnableUpdate, uvEnableDelete, uvUpdateChangedFields, uvUpdateMode,
        uvLockMode, uvRefreshMode, uvCountUpdatedRecords, uvCheckRequired, uvKeyFields
    };
    bool EnableInsert() const { return get(&TDbUpdateData::EnableInsert, uvEnableInsert); }
    void setEnableInsert(bool v) { put(&TDbUpdateData::EnableInsert, uvEnableInsert, v); }
    bool EnableUpdate() const { return get(&TDbUpdateData::EnableUpdate, uvEnableUpdate); }
    void setEnableUpdate(bool v) { put(&TDbUpdateData::EnableUpdate, uvEnableUpdate, v); }
    bool EnableDelete() const { return get(&TDbUpdateData::EnableDelete, uvEnableDelete); }
    void setEnableDelete(bool v) { put(&TDbUpdateData::EnableDelete, uvEnableDelete, v); }
    bool UpdateChangedFields() const { return get(&TDbUpdateData::UpdateChangedFields, uvUpdateChangedFields); }
    void setUpdateChangedFields(bool v) { put(&TDbUpdateData::UpdateChangedFields, uvUpdateChangedFields, v); }
    TDbUpdateMode UpdateMode() const { return get(&TDbUpdateData::UpdateMode, uvUpdateMode); }
    void setUpdateMode(TDbUpdateMode v) { put(&TDbUpdateData::UpdateMode, uvUpdateMode, v); }
    TDbLockMode LockMode() const { return get(&TDbUpdateData::LockMode, uvLockMode); }
    void setLockMode(TDbLockMode v) { put(&TDbUpdateData::LockMode, uvLockMode, v); }
    TDbRefreshMode RefreshMode() const { return get(&TDbUpdateData::RefreshMode, uvRefreshMode); }
    void setRefreshMode(TDbRefreshMode v) { put(&TDbUpdateData::RefreshMode, uvRefreshMode, v); }
    bool CountUpdatedRecords() const { return get(&TDbUpdateData::CountUpdatedRecords, uvCountUpdatedRecords); }
    void setCountUpdatedRecords(bool v) { put(&TDbUpdateData::CountUpdatedRecords, uvCountUpdatedRecords, v); }
    bool CheckRequired() const { return get(&TDbUpdateData::CheckRequired, uvCheckRequired); }
    void setCheckRequired(bool v) { put(&TDbUpdateData::CheckRequired, uvCheckRequired, v); }
    std::string KeyFields() const { return get(&TDbUpdateData::KeyFields, uvKeyFields); }
    void setKeyFields(std::string v) { put(&TDbUpdateData::KeyFields, uvKeyFields, std::move(v)); }

    void assignByName(std::string_view name, std::string_view value, std::string_view definition,
                      std::string_view file = {});
};

// ---- Resource ----
enum class TDbCmdExecMode { amBlocking, amNonBlocking, amCancelDialog, amAsync };
constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;

struct TDbResourceData {
    bool AutoConnect = true;
    bool AutoReconnect = false;
    bool KeepConnection = true;
    bool Persistent = false;
    TDbCmdExecMode CmdExecMode = TDbCmdExecMode::amBlocking;
    uint32_t CmdExecTimeout = kNoTimeout;
    // One of two switches: the data set is also silent when its manager is.
    bool SilentMode = false;
};

class TDbResourceOptions : public TOptionGroup<TDbResourceData, 7> {
public:
    enum Value { rvAutoConnect, rvAutoReconnect, rvKeepConnection, rvPersistent, rvCmdExecMode, rvCmdExecTimeout, rvSilentMode };
    bool AutoConnect() const { return get(&TDbResourceData::AutoConnect, rvAutoConnect); }
    void setAutoConnect(bool v) { put(&TDbResourceData::AutoConnect, rvAutoConnect, v); }
    bool AutoReconnect() const { return get(&TDbResourceData::AutoReconnect, rvAutoReconnect); }
    void setAutoReconnect(bool v) { put(&TDbResourceData::AutoReconnect, rvAutoReconnect, v); }
    bool KeepConnection() const { return get(&TDbResourceData::KeepConnection, rvKeepConnection); }
    void setKeepConnection(bool v) { put(&TDbResourceData::KeepConnection, rvKeepConnection, v); }
    bool Persistent() const { return get(&TDbResourceData::Persistent, rvPersistent); }
    void setPersistent(bool v) { put(&TDbResourceData::Persistent, rvPersistent, v); }
    TDbCmdExecMode CmdExecMode() const { return get(&TDbResourceData::CmdExecMode, rvCmdExecMode); }
    void setCmdExecMode(TDbCmdExecMode v) { put(&TDbResourceData::CmdExecMode, rvCmdExecMode, v); }
    uint32_t CmdExecTimeout() const { return get(&TDbResourceData::CmdExecTimeout, rvCmdExecTimeout); }
    void setCmdExecTimeout(uint32_t v) { put(&TDbResourceData::CmdExecTimeout, rvCmdExecTimeout, v); }
    bool SilentMode() const { return get(&TDbResourceData::SilentMode, rvSilentMode); }
    void setSilentMode(bool v) { put(&TDbResourceData::SilentMode, rvSilentMode, v); }

    void assignByName(std::string_view name, std::string_view value, std::string_view definition,
                      std::string_view file = {});
};

// The four groups of one level, chained to the level above.
struct TDbOptionSet {
    TDbFetchOptions FetchOptions;
    TDbFormatOptions FormatOptions;
    TDbUpdateOptions UpdateOptions;
    TDbResourceOptions ResourceOptions;

    // TDbDataSet calls this again when its connection changes, passing the connection's options,
    // else its manager's, else null for the defaults.
    void setParent(const TDbOptionSet* parent);
    // "FetchOptions.RowsetSize" style names (case ignored); false when the prefix names no group.
    bool assignParameter(std::string_view name, std::string_view value, std::string_view definition,
                         std::string_view file = {});
    // Every option parameter of `def` ("FetchOptions.RowsetSize=100"...); the others are passed over.
    void assignParameters(const TDbDefinition& def);
};

}  // namespace dbaccess
