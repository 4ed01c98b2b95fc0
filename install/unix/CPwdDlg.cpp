/*
 * Asks for a password in a modal window and turns the answer into a reply for the code that needs
 * it. The constructor builds the widgets and sizes the window; Source() wraps the class in a
 * callable that makes a new dialog for each question, so no text typed earlier is shown again.
 * Sizing reads the installed layout and the labels' texts, so it runs once the layout is set and
 * again when the error text changes.
 */
#include "install/unix/CPwdDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "strings/AddedStrings.h"
#include "strings/Strings.h"
#include "strings/TextIds.h"

CPwdDlg::CPwdDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    // It takes the look of the application (the brand's colours); nothing of it outlives it.
    setWindowTitle(GetAddedString("password.title"));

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

    m_ok = new QPushButton(GetString(TextOk), this);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::released, this, &CPwdDlg::Ok);
    m_cancel = new QPushButton(GetAddedString("button.cancel"), this);
    // Buttons in a dialog become the default when they get the focus. Without this, Enter would
    // cancel once Tab had reached this button; now it still presses Ok.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::released, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(label, 1);
    layout->addWidget(m_edit);
    layout->addWidget(m_error);
    layout->addLayout(buttons);
    setLayout(layout);

    setTabOrder(m_edit, m_ok);
    setTabOrder(m_ok, m_cancel);
    m_edit->setFocus();
    FitToText();
}

CSetupManager::PasswordSource CPwdDlg::Source(QWidget* parent)
{
    // The callable may outlive parent. QPointer then turns null, and the dialog opens without a
    // parent instead of using a dangling pointer.
    return [window = QPointer<QWidget>(parent)](QString& password, bool retry) {
        CPwdDlg dialog(window);
        if (retry)
            dialog.SetError(GetString(TextInvalidPassword));
        const bool given = dialog.exec() == QDialog::Accepted;
        // A cancelled question also empties the caller's password, so an earlier, refused one does
        // not stay there.
        password = given ? dialog.m_edit->text() : QString();
        return given ? CSetupManager::PasswordReply::Given : CSetupManager::PasswordReply::Cancelled;
    };
}

void CPwdDlg::SetError(const QString& text)
{
    m_error->setText(text);
    // A hidden label takes no room in the layout, so its visibility must be settled before the
    // size is worked out.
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
        // With margins of 10 on each side the text wraps at 380 pixels. A single word 450 pixels
        // wide cannot wrap, so needed is 450 wide and the dialog becomes 470.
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
    accept();
}
