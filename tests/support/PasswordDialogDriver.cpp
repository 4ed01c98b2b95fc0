/*
 * Polls every 20 ms for an active modal password dialog and answers it through simulated keys and
 * clicks, so that it works while the dialog's own event loop blocks the test.
 */
#include "support/PasswordDialogDriver.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "install/unix/CPwdDlg.h"

PasswordDialogDriver::PasswordDialogDriver(const QStringList& answers) : m_answers(answers)
{
    connect(&m_timer, &QTimer::timeout, this, &PasswordDialogDriver::answer);
    m_timer.start(20);
}

void PasswordDialogDriver::answer()
{
    auto* dialog = qobject_cast<CPwdDlg*>(QApplication::activeModalWidget());
    if (!dialog || dialog->property("answered").toBool())
        return;
    // Marked before any input, because the timer may fire again while this dialog is still open
    // and would spend the next answer on it.
    dialog->setProperty("answered", true);
    m_focusOnField = m_focusOnField && dialog->focusWidget() == dialog->m_edit;
    const QString text = m_shown < m_answers.size() ? m_answers.at(m_shown) : QString();
    ++m_shown;
    if (text == QLatin1String("<esc>")) {
        QTest::keyClick(dialog, Qt::Key_Escape);
        return;
    }
    if (text == QLatin1String("<cancel>")) {
        QTest::mouseClick(dialog->m_cancel, Qt::LeftButton);
        return;
    }
    if (text.endsWith(QLatin1String("<enter>"))) {
        // Drops the seven-character suffix, so an eleven-character text types its first four.
        QTest::keyClicks(dialog->m_edit, text.chopped(7));
        QTest::keyClick(dialog->m_edit, Qt::Key_Return);
        return;
    }
    QTest::keyClicks(dialog->m_edit, text);
    QTest::mouseClick(dialog->m_ok, Qt::LeftButton);
}
