#include "ui/CFinishPanel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "strings/AddedStrings.h"

namespace {

bool StartDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

}  // namespace

bool CFinishPanel::OpenWithDesktop(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

CFinishPanel::CFinishPanel(QWidget* parent)
    : QWidget(parent), m_startProgram(StartDetached), m_openFile(OpenWithDesktop)
{
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);  // it names folders and products
    m_text->setWordWrap(true);
    m_note = new QLabel(this);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->hide();

    m_programRow = new QHBoxLayout;
    m_programRow->setContentsMargins(0, 0, 0, 0);
    m_programRow->setSpacing(10);

    m_showLog = new QPushButton(this);
    m_tryAgain = new QPushButton(this);
    connect(m_showLog, &QPushButton::released, this, [this] {
        if (!QFileInfo::exists(m_logFile) || !m_openFile(m_logFile))
            ShowNote(GetAddedString("finish.logNotOpened").arg(m_logFile));
    });
    connect(m_tryAgain, &QPushButton::released, this, &CFinishPanel::tryAgain);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(10);
    actions->addStretch();
    actions->addWidget(m_showLog);
    actions->addWidget(m_tryAgain);
    actions->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_text);
    layout->addLayout(m_programRow);
    layout->addWidget(m_note);
    layout->addLayout(actions);
    hide();
}

void CFinishPanel::Clear()
{
    hide();
    while (QLayoutItem* item = m_programRow->takeAt(0))
        delete item;  // the buttons themselves go below
    qDeleteAll(m_startButtons);
    m_startButtons.clear();
    m_text->clear();
    m_note->clear();
    m_note->hide();
}

void CFinishPanel::ShowSuccess(const QStringList& lines, const QList<Program>& programs, const QString& logFile)
{
    Clear();
    m_text->setText(lines.join(QLatin1Char('\n')));
    m_text->setVisible(!lines.isEmpty());
    m_programRow->addStretch();
    for (const Program& program : programs)
        AddStartButton(program);
    m_programRow->addStretch();
    m_tryAgain->hide();
    SetLogFile(logFile);
    show();
}

void CFinishPanel::ShowFailure(const QString& logFile, bool offerRetry)
{
    Clear();
    m_text->hide();
    m_tryAgain->setText(GetAddedString("button.try.again"));
    m_tryAgain->setVisible(offerRetry);
    SetLogFile(logFile);
    show();
}

void CFinishPanel::SetLogFile(const QString& logFile)
{
    m_logFile = logFile;
    m_showLog->setText(GetAddedString("finish.showLog"));
    m_showLog->setVisible(!logFile.isEmpty());
}

void CFinishPanel::AddStartButton(const Program& program)
{
    auto* button = new QPushButton(GetAddedString("finish.start").arg(program.name), this);
    m_startButtons << button;
    m_programRow->insertWidget(m_programRow->count() - 1, button);
    connect(button, &QPushButton::released, this, [this, program] {
        if (!m_startProgram(program.program, program.arguments))
            ShowNote(GetAddedString("finish.notStarted").arg(program.name));
    });
}

void CFinishPanel::ShowNote(const QString& note)
{
    m_note->setText(note);
    m_note->show();
}
