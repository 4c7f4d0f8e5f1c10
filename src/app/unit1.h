// Unit1: the main window. TForm1 holds its twelve components, in the order of their fields, and
// its eight handlers; the stored definition and the handler bodies are in unit1.cpp.
#pragma once

#include "button.h"
#include "connection.h"
#include "datasource.h"
#include "dbgrid.h"
#include "form.h"
#include "manager.h"
#include "mysql_driver.h"
#include "query.h"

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

class TForm1 : public ui::TForm {
public:
    TButton* bConnect;
    TDbManager* DbManager1;
    TDbConnection* DbConnection1;
    TDbPhysMySQLDriverLink* DbPhysMySQLDriverLink1;
    TDbQuery* DbQuery1;
    TDBGrid* DBGrid1;
    TDataSource* DataSource1;
    TButton* Offline_Online;
    TButton* Open;
    TButton* Insert;
    TButton* Delete;
    TButton* ApplyUpdates;

    void bConnectClick(TObject* Sender);
    void DbConnection1Recover(TObject* ASender, TObject* AInitiator, Exception& AException,
                              TDbPhysConnectionRecoverAction& AAction);
    void Offline_OnlineClick(TObject* Sender);
    void FormCreate(TObject* Sender);
    void OpenClick(TObject* Sender);
    void InsertClick(TObject* Sender);
    void DeleteClick(TObject* Sender);
    void ApplyUpdatesClick(TObject* Sender);

    // Reads the stored definition (unit1_definition.cpp).
    TForm1();
};

extern TForm1* Form1;
