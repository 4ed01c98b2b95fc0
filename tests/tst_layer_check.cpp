// The build's check that a layer uses no widgets (cmake/CheckNoWidgets.cmake), run by cmake on a
// small source tree: one source, the project header it includes, a widget class header of the
// wizard layer, and a Qt Widgets header folder of three headers.

#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/TestFiles.h"

class TestLayerCheck : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the two slots by name: the _data slot fills a table, and findsWidgets then
    // runs once for each row of it.
    void findsWidgets_data();
    void findsWidgets();
};

void TestLayerCheck::findsWidgets_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("problem");  // empty: the check passes

    // Includes a Qt header that is not in the widgets folder, so the rows that expect a pass also
    // show that other Qt headers are allowed.
    const QString plainHeader = QStringLiteral("#pragma once\n#include <QString>\nclass B { QString m_text; };\n");
    const QString usesHeader = QStringLiteral("#include \"x/B.h\"\nint f() { return 0; }\n");
    QTest::newRow("plain") << usesHeader << plainHeader << QString();
    // The class names stand in a line comment, in a comment over two lines and inside the longer
    // identifier QWidgetCount. The row passes only if the check skips comments and matches whole
    // words.
    QTest::newRow("names in comments and words only")
        << usesHeader + QStringLiteral("// a QWidget would\n/* a QDialog,\n too */\nint QWidgetCount = 0;\n")
        << plainHeader << QString();
    // In this row and the next two the source does not include x/B.h, so the reported problem can
    // come from a.cpp alone.
    QTest::newRow("class header") << QStringLiteral("#include <QWidget>\n") << plainHeader
                                  << QStringLiteral("a.cpp includes the Qt Widgets header <QWidget>");
    QTest::newRow("module path") << QStringLiteral("#  include <QtWidgets/QDialog>\n") << plainHeader
                                 << QStringLiteral("a.cpp includes the Qt Widgets header <QtWidgets/QDialog>");
    QTest::newRow("lower-case header") << QStringLiteral("#include <qwidget.h>\n") << plainHeader
                                       << QStringLiteral("a.cpp includes the Qt Widgets header <qwidget.h>");
    // a.cpp names no widget here. The check has to follow the include and name x/B.h, and a
    // forward declaration with a pointer member already counts as a use.
    QTest::newRow("declared in an included header")
        << usesHeader << QStringLiteral("#pragma once\nclass QDialog;\nstruct B { QDialog* m_parent; };\n")
        << QStringLiteral("x/B.h uses the Qt Widgets class QDialog");
    // ui/CPanel.h is the one entry of the forbidden list. The message names the header that
    // includes it, not a.cpp, where the chain begins.
    QTest::newRow("wizard widget through a header")
        << usesHeader << QStringLiteral("#pragma once\n#include \"ui/CPanel.h\"\n")
        << QStringLiteral("x/B.h includes the widget class header \"ui/CPanel.h\"");
}

void TestLayerCheck::findsWidgets()
{
    QFETCH(QString, source);
    QFETCH(QString, header);
    QFETCH(QString, problem);

    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    QVERIFY2(!cmake.isEmpty(), "cmake is not on PATH");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString src = dir.filePath(QStringLiteral("src"));
    QVERIFY(QDir().mkpath(src + QStringLiteral("/x")) && QDir().mkpath(src + QStringLiteral("/ui")));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("widgets"))));
    // The expected messages depend on the names of these files only; the x.h they include is not
    // created in this tree.
    for (const char* name : {"QWidget", "QDialog", "qwidget.h"})
        QVERIFY(writeAll(dir.filePath(QStringLiteral("widgets/") + QLatin1String(name)), "#include \"x.h\"\n"));
    QVERIFY(writeAll(src + QStringLiteral("/a.cpp"), source.toUtf8()));
    QVERIFY(writeAll(src + QStringLiteral("/x/B.h"), header.toUtf8()));
    QVERIFY(writeAll(src + QStringLiteral("/ui/CPanel.h"), "#pragma once\n#include <QWidget>\n"));
    // Only a.cpp is listed. The check can reach x/B.h and ui/CPanel.h only through includes.
    QVERIFY(writeAll(dir.filePath(QStringLiteral("sources")), (src + QStringLiteral("/a.cpp\n")).toUtf8()));
    QVERIFY(writeAll(dir.filePath(QStringLiteral("forbidden")), "ui/CPanel.h\n"));

    QProcess check;
    // The arguments go to cmake as a list, without a shell, so a temporary path with spaces stays
    // whole. The -D values have to stand before -P, or the script would not see them.
    check.start(cmake,
                {QStringLiteral("-DSOURCE_LIST=") + dir.filePath(QStringLiteral("sources")),
                 QStringLiteral("-DSOURCE_DIR=") + src,
                 QStringLiteral("-DWIDGETS_DIR=") + dir.filePath(QStringLiteral("widgets")),
                 QStringLiteral("-DFORBIDDEN_LIST=") + dir.filePath(QStringLiteral("forbidden")),
                 QStringLiteral("-DLAYER=engine"), QStringLiteral("-DSTAMP=") + dir.filePath(QStringLiteral("stamp")),
                 QStringLiteral("-DDEPFILE=") + dir.filePath(QStringLiteral("stamp.d")), QStringLiteral("-P"),
                 QStringLiteral(SETUP_SOURCE_DIR "/cmake/CheckNoWidgets.cmake")});
    // Also false when cmake could not be started, so the exit code below belongs to a finished
    // run.
    QVERIFY(check.waitForFinished(60000));
    // cmake wraps long messages: compare the words.
    const QString said = QString::fromUtf8(check.readAllStandardError()).simplified();
    if (problem.isEmpty()) {
        QVERIFY2(check.exitCode() == 0, qPrintable(said));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("stamp"))));
        // Every file read is a dependency, so that a change to the header checks again.
        const QString headerPath = QFileInfo(src + QStringLiteral("/x/B.h")).canonicalFilePath();
        QVERIFY(readAll(dir.filePath(QStringLiteral("stamp.d"))).contains(headerPath.toUtf8()));
    } else {
        QVERIFY(check.exitCode() != 0);
        QVERIFY2(said.contains(problem), qPrintable(said));
        // A stamp left by a failed check would let a build that depends on it take the check as
        // done.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("stamp"))));
    }
}

// Only processes and files are used, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestLayerCheck)
#include "tst_layer_check.moc"
