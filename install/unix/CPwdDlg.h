#pragma once

#include <QDialog>

#include "install/CSetupManager.h"

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the administrator password: a title, a message, a password field, Ok (the default
// button, also pressed by Enter) and Cancel (also Escape). It stays above other windows; Ok
// accepts, Cancel, Escape and closing it reject. It is never smaller than 400×120 and grows so
// that its whole message can be read.
class CPwdDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CPwdDlg(QWidget* parent);

    QLineEdit* m_edit;
    // The request to enter the password.
    QLabel* m_prompt;
    // Why the password is asked again; hidden until SetError.
    QLabel* m_error;
    QPushButton* m_ok;
    QPushButton* m_cancel;

    // Shows the text above the password field (after a password was refused).
    void SetError(const QString& text);

    // A manager's password source that asks with this dialog above parent (none: a window of
    // its own), telling on a retry that the password was invalid.
    static CSetupManager::PasswordSource Source(QWidget* parent);

public slots:
    void Ok();

private:
    // Makes the dialog wide and high enough for its texts, at least 400×120.
    void FitToText();
};
