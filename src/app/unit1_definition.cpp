// The stored definition of the main window: its properties, the seven controls and the five
// data-access components with their settings, in stored order. Settings that would act at once
// are only recorded while it is read; the components act on them when told that loading ended.
#include "unit1.h"

using dbaccess::Exception;
using dbaccess::TDataSource;
using dbaccess::TDbConnection;
using dbaccess::TDbManager;
using dbaccess::TDbPhysConnectionRecoverAction;
using dbaccess::TDbPhysMySQLDriverLink;
using dbaccess::TDbQuery;
using dbaccess::TObject;
using ui::TButton;
using ui::TDBGrid;
using dbaccess::TDefinitionReader;

// Runs in three stages: the form's own properties, then the components, then the links between
// them. A component field holds no usable pointer until its create call has returned, so the
// set-up lambdas work on their parameter c and not on the field.
TForm1::TForm1() {
    TDefinitionReader reader(*this);
    setName("Form1");
    setCaption("Form1");
    setClientSize(850, 314);
    setColor(ui::clBtnFace);
    setFont("Tahoma", -11);
    // This handler and those below capture this, so the form must stay at one address for as long
    // as they can be called.
    OnCreate = [this](TObject* s) { FormCreate(s); };

    bConnect = &reader.create<TButton>("bConnect", [this](TButton& c) {
        c.setBounds(8, 8, 153, 49);
        c.setCaption("bConnect");
        c.setTabOrder(0);
        c.OnClick = [this](TObject* s) { bConnectClick(s); };
    });
    DBGrid1 = &reader.create<TDBGrid>("DBGrid1", [](TDBGrid& c) {
        // The right edge is 183 + 465 = 648 and the bottom 8 + 233 = 241, within the 850 by 314
        // client area and clear of the buttons, which end at 8 + 153 = 161. The data source is
        // linked further down, since DataSource1 is not created yet.
        c.setBounds(183, 8, 465, 233);
        c.setTabOrder(1);
    });
    Offline_Online = &reader.create<TButton>("Offline_Online", [this](TButton& c) {
        c.setBounds(8, 72, 153, 25);
        c.setCaption("Offline_Online");
        c.setTabOrder(2);
        c.OnClick = [this](TObject* s) { Offline_OnlineClick(s); };
    });
    Open = &reader.create<TButton>("Open", [this](TButton& c) {
        c.setBounds(8, 112, 153, 25);
        c.setCaption("Open");
        c.setTabOrder(3);
        c.OnClick = [this](TObject* s) { OpenClick(s); };
    });
    // From Open to ApplyUpdates the tops are 31 apart (112, 143, 174, 205); with a height of 25
    // that leaves a gap of 6.
    Insert = &reader.create<TButton>("Insert", [this](TButton& c) {
        c.setBounds(8, 143, 153, 25);
        c.setCaption("Insert");
        c.setTabOrder(4);
        c.OnClick = [this](TObject* s) { InsertClick(s); };
    });
    Delete = &reader.create<TButton>("Delete", [this](TButton& c) {
        c.setBounds(8, 174, 153, 25);
        c.setCaption("Delete");
        c.setTabOrder(5);
        c.OnClick = [this](TObject* s) { DeleteClick(s); };
    });
    ApplyUpdates = &reader.create<TButton>("ApplyUpdates", [this](TButton& c) {
        c.setBounds(8, 205, 153, 25);
        c.setCaption("ApplyUpdates");
        c.setTabOrder(6);
        c.OnClick = [this](TObject* s) { ApplyUpdatesClick(s); };
    });

    DbManager1 = &reader.create<TDbManager>("DbManager1", [](TDbManager& c) {
        c.setDriverDefFileName("/etc/dbaccess/DbDrivers.ini");
        c.setConnectionDefFileName("/etc/dbaccess/DbConnectionDefs.ini");
        c.FormatOptions().setOwnMapRules(true);
        c.FormatOptions().setMapRules({});
        c.setActive(true);
    });
    DbConnection1 = &reader.create<TDbConnection>("DbConnection1", [this](TDbConnection& c) {
        // The --help text quotes the name MySQL_Connection too, so a rename has to be made in both
        // places.
        c.Params().setText("ConnectionDef=MySQL_Connection");
        c.ResourceOptions().setPersistent(false);
        // Stands before the login prompt is turned off and OnRecover is assigned, so it relies on
        // the connection not being opened until loading ends.
        c.setConnected(true);
        c.setLoginPrompt(false);
        c.OnRecover = [this](TObject* s, TObject* i, Exception& e, TDbPhysConnectionRecoverAction& a) {
            DbConnection1Recover(s, i, e, a);
        };
    });
    DbPhysMySQLDriverLink1 = &reader.create<TDbPhysMySQLDriverLink>("DbPhysMySQLDriverLink1", [](TDbPhysMySQLDriverLink& c) {
        c.setVendorLib("/usr/lib/x86_64-linux-gnu/libmariadb.so.3");
    });
    DbQuery1 = &reader.create<TDbQuery>("DbQuery1", [](TDbQuery& c) {
        // Likewise set before the query has its SQL text or its connection, which arrives only
        // through the reference below.
        c.setActive(true);
        c.SQL().setText("select*from employee;");
    });
    DataSource1 = &reader.create<TDataSource>("DataSource1", nullptr);

    // The links wait until each component field is assigned, so these callbacks can use DBGrid1,
    // DbQuery1 and DataSource1 whenever the reader runs them. Together they chain the grid to the
    // data source, that to the query, and the query to the connection.
    reader.reference<TDataSource>("DataSource1", [this](TDataSource* d) { DBGrid1->setDataSource(d); });
    reader.reference<TDbConnection>("DbConnection1", [this](TDbConnection* c) { DbQuery1->setConnection(c); });
    reader.reference<TDbQuery>("DbQuery1", [this](TDbQuery* q) { DataSource1->setDataSet(q); });
    // Comes last, so that the links are registered before loading ends and the recorded settings
    // take effect.
    reader.finish();
}
