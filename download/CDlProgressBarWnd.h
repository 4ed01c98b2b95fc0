#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "download/CDownloadProgress.h"

class QLabel;
class QProgressBar;

// A text line (the transfer rate) above a percentage bar; it shows a downloader's progress
// when set as its m_progress.
class CDlProgressBarWnd : public QWidget, public CDownloadProgress
{
    Q_OBJECT

public:
    explicit CDlProgressBarWnd(QWidget* parent = nullptr);

    void SetStatus(qint64 received, qint64 total, const QString& message) override;
    void Clear() override;
    void Refresh();
    // Back to the look of a new window ("..." and an empty bar), without running events.
    void Reset();

    qint64 m_received = 0;
    qint64 m_total = -1;
    QString m_message;
    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    // When set and not negative, the bar's value instead of the file's share (the whole run's).
    std::function<int()> m_barPercent;
};
