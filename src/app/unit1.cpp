// The handlers of the main window.
#include "unit1.h"

#include "application.h"

TForm1* Form1 = nullptr;

void TForm1::bConnectClick(TObject*) {}

void TForm1::DbConnection1Recover(TObject*, TObject*, Exception&, TDbPhysConnectionRecoverAction& AAction) {
    AAction = TDbPhysConnectionRecoverAction::faOfflineAbort;
    ui::ShowMessage("Connection Lost, now is OfflineMode");
}

void TForm1::Offline_OnlineClick(TObject*) {}

void TForm1::FormCreate(TObject*) { Form1->setCaption("Online"); }

void TForm1::OpenClick(TObject*) {}

void TForm1::InsertClick(TObject*) {}

void TForm1::DeleteClick(TObject*) {}

void TForm1::ApplyUpdatesClick(TObject*) {}
