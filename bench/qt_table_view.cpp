// The comparison program of window_bench: what Qt's own SQL module gives with a few lines, a
// QSqlTableModel over `employee` through Qt's MySQL driver in a QTableView, placed in its window
// as the real program places its grid. Arguments: host port user password database.
#include <QApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QTableView>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: qt_table_view HOST PORT USER PASSWORD DATABASE\n");
        return 2;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QMYSQL");
    db.setHostName(argv[1]);
    db.setPort(QString(argv[2]).toInt());
    db.setUserName(argv[3]);
    db.setPassword(argv[4]);
    db.setDatabaseName(argv[5]);
    if (!db.open()) {
        std::fprintf(stderr, "qt_table_view: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QWidget window;
    window.setWindowTitle("qt-table-view");
    window.resize(850, 314);
    QSqlTableModel model(nullptr, db);
    model.setTable("employee");
    if (!model.select()) {
        std::fprintf(stderr, "qt_table_view: %s\n", qPrintable(model.lastError().text()));
        return 1;
    }
    QTableView view(&window);
    view.setGeometry(183, 8, 465, 233);
    view.setModel(&model);
    window.show();
    return app.exec();
}
