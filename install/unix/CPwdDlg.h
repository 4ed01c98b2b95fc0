#pragma once

#include <QDialog>

class QLineEdit;

// Asks for the administrator password: a message, a password field and an Ok button. It has
// no title-bar buttons and stays above other windows; Ok or Escape ends its modal run.
class CPwdDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CPwdDlg(QWidget* parent);

    QLineEdit* m_edit;

public slots:
    void Ok();
};
