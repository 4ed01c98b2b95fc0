#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;

// A text line (the transfer rate) above a percentage bar.
class CDlProgressBarWnd : public QWidget
{
    Q_OBJECT

public:
    explicit CDlProgressBarWnd(QWidget* parent = nullptr);

    void SetStatus(qint64 received, qint64 total, const QString& message);
    void Clear();
    void Refresh();

    qint64 m_received = 0;
    qint64 m_total = -1;
    QString m_message;
    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    // When set and not negative, the bar's value instead of the file's share (the whole run's).
    std::function<int()> m_barPercent;
};
