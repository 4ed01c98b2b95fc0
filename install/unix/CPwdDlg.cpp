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

    auto* label = new QLabel(GetString(TextEnterPassword) + QStringLiteral(" :"), this);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setWordWrap(true);
    m_prompt = label;

    m_error = new QLabel(this);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(255, 140, 120));
    m_error->setPalette(errorPalette);
    m_error->hide();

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
    layout->addWidget(m_error);
    layout->addLayout(buttons);
    setLayout(layout);

    m_edit->setFocus();
    FitToText();
}

void CPwdDlg::SetError(const QString& text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
    FitToText();
}

void CPwdDlg::FitToText()
{
    constexpr int MinimumWidth = 400;
    constexpr int MinimumHeight = 120;
    const QMargins margins = layout()->contentsMargins();
    const int sides = margins.left() + margins.right();
    // Words are wrapped at the smallest width; a word longer than that line widens the dialog.
    int width = MinimumWidth;
    for (const QLabel* label : {m_prompt, m_error}) {
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, MinimumWidth - sides, 0xffff),
                                                               Qt::AlignCenter | Qt::TextWordWrap, label->text());
        width = qMax(width, needed.width() + sides);
    }
    const int height = qMax(MinimumHeight, layout()->totalHeightForWidth(width));
    setMinimumSize(width, height);
    resize(width, height);
}

void CPwdDlg::Ok()
{
    close();
}
