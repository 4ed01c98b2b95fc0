#include "download/CDlProgressBarWnd.h"

// Skeleton: the full widget is being written.
CDlProgressBarWnd::CDlProgressBarWnd(QWidget* parent) : QWidget(parent) {}
void CDlProgressBarWnd::SetStatus(qint64, qint64, const QString&) {}
void CDlProgressBarWnd::Clear() {}
void CDlProgressBarWnd::Refresh() {}
