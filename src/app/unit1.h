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

class TForm1 : public ui::TForm {
public:
    ui::TButton* bConnect;
    dbaccess::TDbManager* DbManager1;
    dbaccess::TDbConnection* DbConnection1;
    dbaccess::TDbPhysMySQLDriverLink* DbPhysMySQLDriverLink1;
    dbaccess::TDbQuery* DbQuery1;
    ui::TDBGrid* DBGrid1;
    dbaccess::TDataSource* DataSource1;
    ui::TButton* Offline_Online;
    ui::TButton* Open;
    ui::TButton* Insert;
    ui::TButton* Delete;
    ui::TButton* ApplyUpdates;

    void bConnectClick(dbaccess::TObject* Sender);
    void DbConnection1Recover(dbaccess::TObject* ASender, dbaccess::TObject* AInitiator, dbaccess::Exception& AException,
                              dbaccess::TDbPhysConnectionRecoverAction& AAction);
    void Offline_OnlineClick(dbaccess::TObject* Sender);
    void FormCreate(dbaccess::TObject* Sender);
    void OpenClick(dbaccess::TObject* Sender);
    void InsertClick(dbaccess::TObject* Sender);
    void DeleteClick(dbaccess::TObject* Sender);
    void ApplyUpdatesClick(dbaccess::TObject* Sender);

    // Reads the stored definition (unit1_definition.cpp).
    TForm1();
};

extern TForm1* Form1;
