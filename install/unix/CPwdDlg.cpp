#include "install/unix/CPwdDlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "strings/Strings.h"
#include "strings/TextIds.h"

CPwdDlg::CPwdDlg(QWidget* parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint)
{
    // The dark look is applied to the whole application and stays after the dialog is gone.
    QPalette palette(QColor(50, 50, 50));
    const QColor white(255, 255, 255);
    palette.setColor(QPalette::All, QPalette::Base, QColor(75, 75, 75));
    palette.setColor(QPalette::All, QPalette::Text, white);
    palette.setColor(QPalette::All, QPalette::ButtonText, white);
    palette.setColor(QPalette::All, QPalette::WindowText, white);
    QApplication::setPalette(palette);

    setFixedSize(400, 120);

    auto* label = new QLabel(GetString(TextEnterPassword) + QStringLiteral(" :"), this);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    m_edit = new QLineEdit(this);
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setAlignment(Qt::AlignCenter);

    auto* button = new QPushButton(GetString(TextOk), this);
    connect(button, &QPushButton::released, this, &CPwdDlg::Ok);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(button);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(label, 1);
    layout->addWidget(m_edit);
    layout->addLayout(buttons);
    setLayout(layout);

    m_edit->setFocus();
}

void CPwdDlg::Ok()
{
    close();
}
