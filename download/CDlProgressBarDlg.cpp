/*
 * Passes a downloader's progress calls on to the inner progress window and turns a button press
 * into the cancel signal, which Attach() ties to the downloader. The downloader calls Begin()
 * first and End() last, also after a cancel.
 */
#include "download/CDlProgressBarDlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "download/CDlProgressBarWnd.h"
#include "download/CDownloadManager.h"
#include "strings/AddedStrings.h"

CDlProgressBarDlg::CDlProgressBarDlg(QWidget* parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint)
{
    resize(300, 130);
    m_wnd = new CDlProgressBarWnd(this);

    auto* button = new QPushButton(GetAddedString("button.cancel"), this);
    connect(button, &QPushButton::pressed, this, &CDlProgressBarDlg::Cancel);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(button);

    auto* layout = new QVBoxLayout;
    layout->addWidget(m_wnd, 1);
    layout->addLayout(buttons);
    setLayout(layout);
}

void CDlProgressBarDlg::Cancel()
{
    emit cancel();
}

void CDlProgressBarDlg::Attach(CDownloadManager& downloader)
{
    downloader.m_progress = this;
    // Unique, so attaching twice to the same downloader does not make one press cancel twice.
    connect(this, &CDlProgressBarDlg::cancel, &downloader, &CDownloadManager::downloadCanceled, Qt::UniqueConnection);
}

void CDlProgressBarDlg::Begin()
{
    // Reset before showing, so the previous download's figures never appear.
    m_wnd->Reset();
    show();
}

void CDlProgressBarDlg::SetStatus(qint64 received, qint64 total, const QString& message)
{
    m_wnd->SetStatus(received, total, message);
}

void CDlProgressBarDlg::Clear()
{
    // This runs pending events, so a Cancel press may be handled before it returns.
    m_wnd->Clear();
}

void CDlProgressBarDlg::End()
{
    if (isVisible())
        close();
}
