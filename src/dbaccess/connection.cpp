#include "connection.h"

#include <algorithm>

#include "ascii_text.h"
#include "errors.h"
#include "log.h"
#include "manager.h"
#include "parameter_names.h"
#include "mysql_api.h"
#include "query.h"
#include "unsupported_options.h"

namespace dbaccess {

TDbConnection::TDbConnection(TComponent* owner) : TComponent(owner), manager_(TDbManager::Of(owner)) {
    if (manager_) {
        manager_->FreeNotification(this);
        options_.setParent(&manager_->Options());
    } else {
        useOwnManager();
    }
}

TDbConnection::~TDbConnection() {
    for (TDbDataSet* ds : std::vector<TDbDataSet*>(dataSets_)) ds->setConnection(nullptr);
    phys_.reset();
    actualDef_.wipeSecrets();
}

void TDbConnection::useOwnManager() {
    if (!ownManager_) ownManager_ = std::make_unique<TDbManager>();
    manager_ = ownManager_.get();
    options_.setParent(&manager_->Options());
}

void TDbConnection::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component == manager_) useOwnManager();
}

void TDbConnection::registerDataSet(TDbDataSet* ds) {
    if (std::find(dataSets_.begin(), dataSets_.end(), ds) == dataSets_.end()) dataSets_.push_back(ds);
}

void TDbConnection::unregisterDataSet(TDbDataSet* ds) {
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), ds), dataSets_.end());
}

void TDbConnection::setConnected(bool connected) {
    if (IsLoading()) {
        streamedConnected_ = connected;
        return;
    }
    if (connected == Connected()) return;
    if (connected) doConnect();
    else doDisconnect();
}

void TDbConnection::Loaded() {
    TComponent::Loaded();
    if (streamedConnected_) {
        streamedConnected_ = false;
        setConnected(true);
    }
}

TDbPhysMySQLConnection& TDbConnection::phys() {
    if (!phys_) raiseDbError(DbError::NotConnected, {Name()});
    phys_->setCommandTimeout(options_.ResourceOptions.CmdExecTimeout());
    return *phys_;
}

void TDbConnection::CheckOnline() {
    if (Connected() && phys_->GivenUp()) {
        remakeLink();
        return;
    }
    if (Connected()) return;
    if (offlined_) {
        Online();
        return;
    }
    if (!options_.ResourceOptions.AutoConnect()) raiseDbError(DbError::NotConnected, {Name()});
    doConnect();
}

void TDbConnection::doConnect() {
    TDbManager& manager = Manager();
    if (!manager.Active()) manager.Open();

    // The named definition with this connection's own parameters over it.
    TDbDefinition def;
    const TDbDefinition own = parseParamLines(params_.Lines());
    if (auto name = own.find("ConnectionDef"); name && !name->empty()) def = manager.ConnectionDef(*name);
    for (const auto& [n, v] : own.Params())
        if (!sameText(n, "ConnectionDef")) def.set(n, v);

    for (const auto& [n, v] : def.Params())
        if (!isKnownConnectionParameter(n) && meantSecurityParameter(n).empty())
            dbLog(logcat::definitions, TDbLogLevel::Warning, [&, n = n] {
                const std::string near = nearestConnectionParameter(n);
                return "connection definition [" + def.Name() + "] in [" + manager.ActualConnectionDefFileName() +
                       "]: parameter [" + n + "] is not known and is ignored" +
                       (near.empty() ? std::string() : "; did you mean [" + near + "]?");
            });
    // A slip in a TLS setting would open the session in plain text: nothing is connected.
    for (size_t i = 0; i < def.Params().size(); ++i)
        if (const std::string meant = meantSecurityParameter(def.Params()[i].first); !meant.empty())
            raiseDbError(DbError::UnknownSecurityParam,
                         {def.Params()[i].first, definitionPlaceText(def.Name(), def.FileOf(i)), meant});

    const std::string driverId = def.value("DriverID");
    if (trimText(driverId).empty()) raiseDbError(DbError::DriverIdNotDefined);
    const std::string id(trimText(driverId));
    // The driver file is read at the first connect at the latest, whatever the driver.
    const std::string vendorLib =
        resolveMySQLVendorLib(id, manager.DriverDef(id), manager.ActualDriverDefFileName(), Owner());

    // Option values of the definition; all are checked before any is assigned.
    TDbOptionSet assigned = options_;
    assigned.assignParameters(def);
    options_ = assigned;
    warnUnsupportedSettings(def, options_, manager.ActualConnectionDefFileName());

    const MySqlApi& api = loadMySqlApi(vendorLib);
    auto link = std::make_unique<TDbPhysMySQLConnection>(api);
    link->setWaitHook(manager.WaitHook());
    link->setCommandTimeout(options_.ResourceOptions.CmdExecTimeout());
    // Where it goes, for the log: never the password.
    // Server "localhost" (or none) is the Unix socket, where Port means nothing.
    const auto target = [&] {
        const std::string server = def.value("Server");
        const std::string socket = link->handle() ? link->UnixSocket() : def.value("Socket", "(the client library's default)");
        const std::string via = usesUnixSocket(server) ? "socket [" + socket + "]"
                                                       : "port [" + def.value("Port", "3306") + "]";
        return "server [" + (server.empty() ? std::string("(default)") : server) + "] " + via + " database [" +
               def.value("Database") + "] user [" + def.value("User_Name") + "]";
    };
    dbLog(logcat::connection, TDbLogLevel::Debug, [&] { return "connecting to " + target() + " with " + vendorLib; });
    try {
        link->open(def);
    } catch (EMySQLNativeException& e) {
        dbLog(logcat::connection, TDbLogLevel::Warning,
              [&] { return "connect to " + target() + " failed: " + e.NativeText(); });
        if (e.Kind() != TDbCommandExceptionKind::ekServerGone || recovering_) throw;
        // The initiator object must outlive the event: keep it until the answer is known.
        const TDbPhysConnectionRecoverAction action = askRecover(link.get(), e);
        switch (action) {
            case TDbPhysConnectionRecoverAction::faRetry: doConnect(); return;
            case TDbPhysConnectionRecoverAction::faCloseAbort: throw EAbort();
            case TDbPhysConnectionRecoverAction::faOfflineAbort: offlined_ = true; throw EAbort();
            default: throw;
        }
    }
    // The server hands CHAR values without their trailing blanks, which is what StrsTrim asks for;
    // kept, they need the session to say so.
    if (!options_.FormatOptions.StrsTrim())
        link->execute("SET SESSION sql_mode = CONCAT(@@sql_mode, ',PAD_CHAR_TO_FULL_LENGTH')");
    dbLog(logcat::connection, TDbLogLevel::Debug,
          [&] { return "connected to " + target() + ", server version " + std::to_string(link->ServerVersion()); });
    actualDef_ = std::move(def);
    phys_ = std::move(link);
    offlined_ = false;
}

// The link was given up (an unread result took it, or the server closed it after refusing a packet
// too large): a new one is made as every connect makes it, with the same set-up and log; if that
// fails (the password changed meanwhile, say) the connection is closed, as after any failed
// connect, unless the recovery chose offline mode.
void TDbConnection::remakeLink() {
    dbLog(logcat::connection, TDbLogLevel::Debug, [] { return std::string("the link was given up; connecting again"); });
    goOffline();
    try {
        doConnect();
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        doDisconnect();
        throw;
    }
}

void TDbConnection::doDisconnect() {
    for (TDbDataSet* ds : std::vector<TDbDataSet*>(dataSets_)) ds->Close();
    phys_.reset();
    offlined_ = false;
}

TDbPhysConnectionRecoverAction TDbConnection::askRecover(TObject* initiator, Exception& error) {
    TDbPhysConnectionRecoverAction action = TDbPhysConnectionRecoverAction::faDefault;
    if (OnRecover) OnRecover(this, initiator ? initiator : this, error, action);
    if (action == TDbPhysConnectionRecoverAction::faDefault)
        action = options_.ResourceOptions.AutoReconnect() ? TDbPhysConnectionRecoverAction::faRetry
                                                          : TDbPhysConnectionRecoverAction::faFail;
    return action;
}

void TDbConnection::goOffline() {
    for (TDbDataSet* ds : std::vector<TDbDataSet*>(dataSets_)) ds->ConnectionGoesOffline();
    phys_.reset();
}

void TDbConnection::Offline() {
    if (offlined_) return;
    dbLog(logcat::connection, TDbLogLevel::Debug, [] { return std::string("going offline"); });
    if (Connected()) {
        // The rest is read while the connection is still simply connected: an error here leaves
        // it connected, and a lost link recovers into offline mode and aborts.
        for (TDbDataSet* ds : std::vector<TDbDataSet*>(dataSets_)) ds->FetchRestBeforeOffline();
        goOffline();
    }
    offlined_ = true;
}

void TDbConnection::Online() {
    offlined_ = false;
    if (!Connected()) doConnect();
}

void TDbConnection::recoverEstablished(TObject* initiator, const EMySQLNativeException& error, bool resendable) {
    // The recovery shows the user only that the connection is lost; what revealed it is for the log.
    dbLog(logcat::connection, TDbLogLevel::Warning, [&] { return "connection lost: " + error.NativeText(); });
    EMySQLNativeException copy = error;
    // The box comes from inside a fetch that may have read many rows: the grid shows them first.
    for (TDbDataSet* ds : std::vector<TDbDataSet*>(dataSets_)) ds->announceRowsRead();
    TDbPhysConnectionRecoverAction action;
    {
        const RecoveringScope scope(recovering_);
        action = askRecover(initiator, copy);
    }
    switch (action) {
        case TDbPhysConnectionRecoverAction::faOfflineAbort:
            // Rows not fetched yet are given up; what is left of the link is dropped quietly.
            goOffline();
            offlined_ = true;
            throw EAbort();
        case TDbPhysConnectionRecoverAction::faCloseAbort:
            doDisconnect();
            throw EAbort();
        case TDbPhysConnectionRecoverAction::faRetry:
            goOffline();
            doConnect();
            // A change statement may have reached the server before the link went: sending it
            // again could apply it twice, so the caller learns of the loss instead.
            if (!resendable) throw copy;
            return;
        default:
            doDisconnect();
            throw copy;
    }
}

}  // namespace dbaccess
