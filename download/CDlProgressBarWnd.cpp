/*
 * Stores the latest figures and draws them in Refresh(), which then runs pending events. Other
 * slots, a cancel among them, can therefore run before SetStatus() or Clear() returns.
 */
#include "download/CDlProgressBarWnd.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

CDlProgressBarWnd::CDlProgressBarWnd(QWidget* parent) : QWidget(parent)
{
    m_label = new QLabel(QStringLiteral("..."), this);
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_bar, 0);
}

void CDlProgressBarWnd::SetStatus(qint64 received, qint64 total, const QString& message)
{
    m_received = received;
    m_total = total;
    m_message = message;
    Refresh();
}

void CDlProgressBarWnd::Clear()
{
    m_received = 0;
    m_total = -1;
    m_message.clear();
    Refresh();
}

void CDlProgressBarWnd::Reset()
{
    // Sets the widgets directly, because going through Refresh() would run events.
    m_received = 0;
    m_total = -1;
    m_message.clear();
    m_label->setText(QStringLiteral("..."));
    m_bar->reset();
}

void CDlProgressBarWnd::Refresh()
{
    m_label->setText(m_message);
    const int whole = m_barPercent ? m_barPercent() : -1;
    // 300 of 1200 bytes gives 25. An unknown (-1) or zero total gives 0, which also avoids
    // dividing by zero.
    m_bar->setValue(whole >= 0 ? whole : m_total > 0 ? int(m_received * 100 / m_total) : 0);
    // Lets the window repaint while a long transfer or a synchronous step is running.
    QCoreApplication::processEvents();
}
