// A small Qt Widgets program for the tests of AccessibilityReader, with what the real program shows:
// a window with named buttons, a table over a small model with a current row, and a message box that
// a button opens. The window's title tells which button of the box was pressed.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Probe");
    window.resize(560, 220);

    auto* ask = new QPushButton("Ask", &window);
    ask->setGeometry(10, 10, 100, 30);
    auto* off = new QPushButton("Disabled", &window);
    off->setGeometry(10, 50, 100, 30);
    off->setEnabled(false);

    auto* model = new QStandardItemModel(0, 3, &window);
    model->setHorizontalHeaderLabels({"id", "Name", "Age"});
    const QStringList rows[] = {{"1", "Hugo", "37"}, {"2", "Olga", "54"}, {"3", "Walter", "25"}};
    for (const auto& row : rows) {
        QList<QStandardItem*> items;
        for (const auto& text : row)
            items.append(new QStandardItem(text));
        model->appendRow(items);
    }
    auto* table = new QTableView(&window);
    table->setAccessibleName("Grid");
    table->setModel(model);
    table->setGeometry(120, 10, 430, 200);
    table->setCurrentIndex(model->index(1, 1));

    QObject::connect(ask, &QPushButton::clicked, &window, [&window] {
        QMessageBox box(QMessageBox::Question, "Question", "Keep the rows?", QMessageBox::Yes | QMessageBox::No,
                        &window);
        box.setInformativeText("Three rows are shown.");
        window.setWindowTitle(box.exec() == QMessageBox::Yes ? "Answered Yes" : "Answered No");
    });
    window.show();
    return app.exec();
}
