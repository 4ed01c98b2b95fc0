#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

// Asks for the administrator password: a message, a password field and an Ok button. It has
// no title-bar buttons and stays above other windows; Ok or Escape ends its modal run. It is
// never smaller than 400×120 and grows so that its whole message can be read.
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

    // Shows the text above the password field (after a password was refused).
    void SetError(const QString& text);

public slots:
    void Ok();

private:
    // Makes the dialog wide and high enough for its texts, at least 400×120.
    void FitToText();
};
