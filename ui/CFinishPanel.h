#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

// The end of a run on the progress page: after a success what was installed where, a button
// to start each installed program and one to show the log; after a failure "Show log" and
// "Try again". Programs and the log are opened through replaceable functions, so that tests
// use stand-ins.
class CFinishPanel : public QWidget
{
    Q_OBJECT

public:
    // Starts a program with its arguments, detached; true when it started.
    using ProgramStarter = std::function<bool(const QString&, const QStringList&)>;
    // Opens a file with the desktop's viewer; true when it could.
    using FileViewer = std::function<bool(const QString&)>;

    // A program the panel offers to start: its shown name, the program and its arguments.
    struct Program
    {
        QString name;
        QString program;
        QStringList arguments;
    };

    explicit CFinishPanel(QWidget* parent = nullptr);

    // The desktop's way of opening a file (the default FileViewer).
    static bool OpenWithDesktop(const QString& path);

    // After a success: the lines of what was done and the programs to start.
    void ShowSuccess(const QStringList& lines, const QList<Program>& programs, const QString& logFile);
    // After a failure (the reason is shown by the page): the log and, with offerRetry, another
    // try.
    void ShowFailure(const QString& logFile, bool offerRetry = true);
    // Hides the panel and forgets its buttons.
    void Clear();

    ProgramStarter m_startProgram;
    FileViewer m_openFile;

    QLabel* m_text = nullptr;
    QList<QPushButton*> m_startButtons;
    QPushButton* m_showLog = nullptr;
    QPushButton* m_tryAgain = nullptr;
    // What went wrong when a program or the log could not be opened.
    QLabel* m_note = nullptr;

signals:
    // The user asks for the same run again.
    void tryAgain();

private:
    void SetLogFile(const QString& logFile);
    void AddStartButton(const Program& program);
    void ShowNote(const QString& note);

    QHBoxLayout* m_programRow = nullptr;
    QString m_logFile;
};
