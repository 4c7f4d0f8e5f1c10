// TDbConnection: the connection component. It finds its connection definition through the
// manager, selects the driver, loads the client library, connects, and keeps the link to the
// server. It owns offline mode (the link closed, open data sets keep their rows), the automatic
// reconnection of operations that need the server, and the recovery from a lost connection:
// the OnRecover event decides what happens next.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component.h"
#include "definitions.h"
#include "errors.h"
#include "mysql_driver.h"
#include "options.h"
#include "string_list.h"

namespace dbaccess {

class TDbManager;
class TDbDataSet;

enum class TDbPhysConnectionRecoverAction { faDefault, faFail, faRetry, faCloseAbort, faOfflineAbort };

using TDbConnectionRecoverEvent = std::function<void(TObject* ASender, TObject* AInitiator, Exception& AException,
                                                     TDbPhysConnectionRecoverAction& AAction)>;

class TDbConnection : public TComponent {
public:
    explicit TDbConnection(TComponent* owner = nullptr);
    ~TDbConnection() override;

    TStrings& Params() { return params_; }
    const TStrings& Params() const { return params_; }
    bool LoginPrompt() const { return loginPrompt_; }
    void setLoginPrompt(bool v) { loginPrompt_ = v; }
    // The manager beside the connection (its owner's), or, when there is none, a default one of
    // the connection's own: stored default files, no driver links.
    TDbManager& Manager() const { return *manager_; }

    // True while the link to the server is up, and while a lost link is being recovered.
    bool Connected() const { return phys_ != nullptr; }
    // While loading the value is only recorded; Loaded acts on it.
    void setConnected(bool connected);
    void Open() { setConnected(true); }
    void Close() { setConnected(false); }
    void Loaded() override;

    bool Offlined() const { return offlined_; }
    void Offline();
    void Online();

    TDbConnectionRecoverEvent OnRecover;

    TDbOptionSet& Options() { return options_; }
    TDbFetchOptions& FetchOptions() { return options_.FetchOptions; }
    TDbFormatOptions& FormatOptions() { return options_.FormatOptions; }
    TDbUpdateOptions& UpdateOptions() { return options_.UpdateOptions; }
    TDbResourceOptions& ResourceOptions() { return options_.ResourceOptions; }

    // The definition the last connect used (the named definition with Params over it).
    const TDbDefinition& ActualDefinition() const { return actualDef_; }

    // ---- for data sets ----
    void registerDataSet(TDbDataSet* dataSet);
    void unregisterDataSet(TDbDataSet* dataSet);
    // Brings the connection up if it is offline or closed (the automatic reconnection).
    void CheckOnline();
    TDbPhysMySQLConnection& phys();
    bool Recovering() const { return recovering_; }

    // Runs `op`, which reaches the server through the established link. A lost connection
    // starts the recovery, with `initiator` named as the object whose work met it.
    // `resendable` is false for work that changes data: after a reconnect it is not sent again.
    template <class Op>
    decltype(auto) runOnServer(TObject* initiator, Op&& op, bool resendable = true) {
        for (;;) {
            try {
                return op();
            } catch (const EMySQLNativeException& e) {
                if (e.Kind() != TDbCommandExceptionKind::ekServerGone || recovering_ || !Connected()) throw;
                recoverEstablished(initiator, e, resendable);  // returns only to retry
            }
        }
    }

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    void doConnect();
    void doDisconnect();
    void remakeLink();
    void recoverEstablished(TObject* initiator, const EMySQLNativeException& error, bool resendable);
    TDbPhysConnectionRecoverAction askRecover(TObject* initiator, Exception& error);
    // Releases the data sets' statements (they keep their rows) and drops the link.
    void goOffline();
    // Marks the connection as recovering for as long as the event runs.
    struct RecoveringScope {
        explicit RecoveringScope(bool& flag) : flag_(flag) { flag_ = true; }
        ~RecoveringScope() { flag_ = false; }
        bool& flag_;
    };

    TStrings params_;
    bool loginPrompt_ = true;
    bool streamedConnected_ = false;
    bool offlined_ = false;
    bool recovering_ = false;
    void useOwnManager();

    TDbManager* manager_ = nullptr;
    std::unique_ptr<TDbManager> ownManager_;
    TDbOptionSet options_;
    TDbDefinition actualDef_;
    std::unique_ptr<TDbPhysMySQLConnection> phys_;
    std::vector<TDbDataSet*> dataSets_;
};

}  // namespace dbaccess
