#include "download/CDlProgressBarDlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "download/CDlProgressBarWnd.h"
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
