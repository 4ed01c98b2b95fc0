#pragma once

#include <QDialog>

#include "download/CDownloadProgress.h"

class CDlProgressBarWnd;
class CDownloadManager;

// A small stay-on-top dialog with a progress window and a Cancel button. Attached to a
// downloader it shows each of its downloads: it opens, fresh, when one starts and closes when
// it ends; Cancel cancels it.
class CDlProgressBarDlg : public QDialog, public CDownloadProgress
{
    Q_OBJECT

public:
    explicit CDlProgressBarDlg(QWidget* parent = nullptr);

    CDlProgressBarWnd* m_wnd = nullptr;

    // Becomes downloader's m_progress, and its Cancel the downloader's cancel. The dialog must
    // stay alive as long as the downloader may use it.
    void Attach(CDownloadManager& downloader);

    void Begin() override;
    void SetStatus(qint64 received, qint64 total, const QString& message) override;
    void Clear() override;
    void End() override;

signals:
    void cancel();

public slots:
    void Cancel();
};
