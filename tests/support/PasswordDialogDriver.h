#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

// Answers the modal password dialogs (CPwdDlg) that open while it lives: for each one it types
// the next text of its list and releases the Ok button; "<esc>" presses Escape instead,
// "<cancel>" clicks Cancel, and a text ending in "<enter>" is typed and sent with Enter. Once
// the list is used up it answers with an empty password.
class PasswordDialogDriver : public QObject
{
    Q_OBJECT

public:
    explicit PasswordDialogDriver(const QStringList& answers);

    int shown() const { return m_shown; }
    // Whether every dialog had its password field focused when it was answered.
    bool focusWasOnField() const { return m_focusOnField; }

private:
    void answer();

    QStringList m_answers;
    QTimer m_timer;
    int m_shown = 0;
    bool m_focusOnField = true;
};
