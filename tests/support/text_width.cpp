// Prints, one a line, how many pixels a grid cell needs to show each argument whole: the text's
// advance in the program's font ("Tahoma", 8 points, or its substitute) plus the margins Qt's item
// views keep on both sides. Run on the same X server as the program, it measures with the same
// fonts and resolution, so a test can tell whether a cell it reads from outside shows its text cut.
#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QFont font("Tahoma");
    font.setPointSizeF(11 * 72.0 / 96.0);
    const QFontMetrics fm(font);
    const int margins = 2 * (app.style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    for (const QString& text : app.arguments().mid(1))
        std::printf("%d\n", fm.horizontalAdvance(text) + margins);
    return 0;
}
