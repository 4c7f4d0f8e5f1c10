// The handlers of the main window.
#include "unit1.h"

#include "application.h"

using dbaccess::Exception;
using dbaccess::TDbPhysConnectionRecoverAction;
using dbaccess::TObject;

// The caption code below goes through this pointer, not through this, so it must point to the form
// before OnCreate or a click reaches a handler.
TForm1* Form1 = nullptr;

namespace {

// The status caption refresh: the caption follows the offline flag, and nothing else.
void RefreshStatusCaption() { Form1->setCaption(Form1->DbConnection1->Offlined() ? "Offline" : "Online"); }

}  // namespace

void TForm1::bConnectClick(TObject*) {
    DbConnection1->setConnected(true);
    // The state is asked for again: a setConnected that returns without a connection gets the
    // second message, while an exception from it skips both.
    if (DbConnection1->Connected())
        ui::ShowMessage("Connected");
    else
        ui::ShowMessage("could not connect");
}

void TForm1::DbConnection1Recover(TObject*, TObject*, Exception&, TDbPhysConnectionRecoverAction& AAction) {
    // The answer goes back through the reference. The caption stays as it is here; a handler that
    // ends in RefreshStatusCaption then shows the offline state.
    AAction = TDbPhysConnectionRecoverAction::faOfflineAbort;
    ui::ShowMessage("Connection Lost, now is OfflineMode");
}

void TForm1::Offline_OnlineClick(TObject*) {
    if (DbConnection1->Offlined()) {
        DbConnection1->Online();
        Form1->setCaption("Online");
    } else {
        DbConnection1->Offline();
        Form1->setCaption("Offline");
    }
}

void TForm1::FormCreate(TObject*) { Form1->setCaption("Online"); }

void TForm1::OpenClick(TObject*) {
    DbQuery1->Open("select*from employee");
    RefreshStatusCaption();
}

void TForm1::InsertClick(TObject*) {
    DbQuery1->SQL().setText(
        "insert into employee (Name,Family,Age,Salary,Department_key) values "
        "('SomeName','SomeFamily',32,300000,1);");
    DbQuery1->ExecSQL();
    // The query's SQL text is now the insert, so the select is passed again to reload the rows.
    DbQuery1->Open("select*from employee");
    RefreshStatusCaption();
}

void TForm1::DeleteClick(TObject*) {
    DbQuery1->Delete();
    DbQuery1->Open("select*from employee");
    RefreshStatusCaption();
}

void TForm1::ApplyUpdatesClick(TObject*) {
    DbQuery1->ApplyUpdates(-1);
    RefreshStatusCaption();
}
