// The yardstick of the start-up benchmark: a Qt widget program that shows one small dialog in
// the installer's style and font, and nothing else.
#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QStyleFactory>
#include <QVBoxLayout>

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font = QApplication::font();
    font.setPointSize(12);
    QApplication::setFont(font);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Trivial"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("A trivial dialog"), &dialog));
    dialog.show();
    return app.exec();
}
