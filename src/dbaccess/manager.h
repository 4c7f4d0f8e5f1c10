// TDbManager: the application's data-access manager. It knows the two definition files (read
// once, at their first look-up), stands at the top of the option inheritance, holds the busy hook
// of the data work done through it and the wait hook of its connections' waits on the server, and
// is the manager every connection registers with: the manager among the connection's siblings
// (the components of its owner, as on a form). Nothing of it is process-wide: a connection with
// no manager beside it works with a default one of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "busy.h"
#include "component.h"
#include "definitions.h"
#include "options.h"
#include "wait.h"

namespace dbaccess {

class TDbManager : public TComponent {
public:
    static constexpr const char* kDefaultConnectionDefFile = "/etc/dbaccess/DbConnectionDefs.ini";
    static constexpr const char* kDefaultDriverDefFile = "/etc/dbaccess/DbDrivers.ini";
    // Set and not empty, these replace the stored file names.
    static constexpr const char* kConnectionDefsVariable = "DBACCESS_CONNECTION_DEFS";
    static constexpr const char* kDriverDefsVariable = "DBACCESS_DRIVER_DEFS";

    explicit TDbManager(TComponent* owner = nullptr);
    ~TDbManager() override;

    // The manager a component of `owner` works with: the one `owner` owns too; nullptr if none.
    static TDbManager* Of(const TComponent* owner);

    const std::string& ConnectionDefFileName() const { return connectionDefFileName_; }
    void setConnectionDefFileName(std::string name) { connectionDefFileName_ = std::move(name); }
    const std::string& DriverDefFileName() const { return driverDefFileName_; }
    void setDriverDefFileName(std::string name) { driverDefFileName_ = std::move(name); }
    std::string ActualConnectionDefFileName() const;
    std::string ActualDriverDefFileName() const;
    bool ConnectionDefFileAutoLoad() const { return connectionDefAutoLoad_; }
    void setConnectionDefFileAutoLoad(bool v) { connectionDefAutoLoad_ = v; }
    bool DriverDefFileAutoLoad() const { return driverDefAutoLoad_; }
    void setDriverDefFileAutoLoad(bool v) { driverDefAutoLoad_ = v; }

    bool Active() const { return active_; }
    void setActive(bool active);  // recorded while loading
    void Open() { setActive(true); }
    void Close() { setActive(false); }
    void Loaded() override;

    TDbWaitCursor WaitCursor() const { return waitCursor_; }
    void setWaitCursor(TDbWaitCursor c) { waitCursor_ = c; }
    bool SilentMode() const { return silentMode_; }
    void setSilentMode(bool v) { silentMode_ = v; }
    // Told of the data work of every data set whose connection works with this manager.
    const TDbBusyHook& BusyHook() const { return busyHook_; }
    void setBusyHook(TDbBusyHook hook) { busyHook_ = std::move(hook); }
    // Every wait on the server of a connection working with this manager goes to this hook (wait.h).
    const TDbWaitHook& WaitHook() const { return waitHook_; }
    void setWaitHook(TDbWaitHook hook) { waitHook_ = std::move(hook); }
    // Asks the user for the data sets whose connection works with this manager.
    const TDbQuestionHook& QuestionHook() const { return questionHook_; }
    void setQuestionHook(TDbQuestionHook hook) { questionHook_ = std::move(hook); }
    // Tells the user of the data sets whose connection works with this manager.
    const TDbNoticeHook& NoticeHook() const { return noticeHook_; }
    void setNoticeHook(TDbNoticeHook hook) { noticeHook_ = std::move(hook); }

    TDbOptionSet& Options() { return options_; }
    const TDbOptionSet& Options() const { return options_; }
    TDbFetchOptions& FetchOptions() { return options_.FetchOptions; }
    TDbFormatOptions& FormatOptions() { return options_.FormatOptions; }
    TDbUpdateOptions& UpdateOptions() { return options_.UpdateOptions; }
    TDbResourceOptions& ResourceOptions() { return options_.ResourceOptions; }

    // The connection definition `name`; the file is read at the first look-up. Raises 254.
    const TDbDefinition& ConnectionDef(std::string_view name);
    // The driver definition `id`, if the driver file has one; the file is read at the first look-up.
    const TDbDefinition* DriverDef(std::string_view id);
    bool ConnectionDefsLoaded() const { return connectionDefs_.has_value(); }
    bool DriverDefsLoaded() const { return driverDefs_.has_value(); }

private:
    std::string connectionDefFileName_ = kDefaultConnectionDefFile;
    std::string driverDefFileName_ = kDefaultDriverDefFile;
    bool connectionDefAutoLoad_ = true;
    bool driverDefAutoLoad_ = true;
    bool active_ = false;
    bool streamedActive_ = false;
    TDbWaitCursor waitCursor_ = TDbWaitCursor::gcrSQLWait;
    bool silentMode_ = false;
    TDbBusyHook busyHook_;
    TDbWaitHook waitHook_;
    TDbQuestionHook questionHook_;
    TDbNoticeHook noticeHook_;
    TDbOptionSet options_;
    std::optional<TDbDefinitionFile> connectionDefs_;
    std::optional<TDbDefinitionFile> driverDefs_;
};

}  // namespace dbaccess
