#pragma once

#include <QDialog>

class CDlProgressBarWnd;

// A small stay-on-top dialog with a progress window and a Cancel button.
class CDlProgressBarDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CDlProgressBarDlg(QWidget* parent = nullptr);

    CDlProgressBarWnd* m_wnd = nullptr;

signals:
    void cancel();

public slots:
    void Cancel();
};
