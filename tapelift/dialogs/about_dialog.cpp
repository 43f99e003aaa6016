/*
 * Builds the About box as a fixed-size dialog. The program picture sits on the left; beside it are
 * the version line, a notice, and a flat button that looks and acts as a link to the site address;
 * an OK row sits underneath. Clicking the link hands the address to the desktop's URL handler and
 * leaves the dialog open, while OK accepts it.
 */
#include "tapelift/dialogs/about_dialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "tapelift/dialogs/dialog_resources.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    // This must run before picture() loads anything from the built-in resources.
    tapelift::dialogs::ensure_resources();
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("About Tapelift"));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("programIcon"));
    icon->setAccessibleName(QStringLiteral("Tapelift"));
    icon->setPixmap(tapelift::dialogs::picture(QStringLiteral("tapelift")).pixmap(QSize(48, 48)));
    icon->setAlignment(Qt::AlignTop);

    auto* version = new QLabel(QStringLiteral("Tapelift  v1.3.1.3a"), this);
    version->setObjectName(QStringLiteral("versionText"));
    auto* notice = new QLabel(
        QStringLiteral("For updates, manuals and help with your recorder, visit our web site:"), this);
    notice->setObjectName(QStringLiteral("noticeText"));
    notice->setWordWrap(true);

    const QString address = QString::fromUtf8(kSiteAddress);
    auto* link = new QPushButton(address, this);
    // The object names follow the ctl_<id> scheme used by the other dialogs, so tests can find
    // controls by id.
    link->setObjectName(QStringLiteral("ctl_192"));
    link->setAccessibleName(address);
    link->setToolTip(QStringLiteral("The Tapelift web site"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    // The button is not auto-default, so Enter in the dialog still presses OK rather than opening
    // the site.
    link->setAutoDefault(false);
    QFont underlined = link->font();
    underlined.setUnderline(true);
    link->setFont(underlined);
    QPalette link_colour = link->palette();
    // Uses the palette's link colour for the button text, so the button reads as a hyperlink in
    // any style.
    link_colour.setColor(QPalette::ButtonText, link_colour.color(QPalette::Link));
    link->setPalette(link_colour);
    connect(link, &QPushButton::clicked, this, [address] { QDesktopServices::openUrl(QUrl(address)); });

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ctl_1"));
    ok->setAccessibleName(QStringLiteral("OK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(version);
    texts->addWidget(notice);
    texts->addWidget(link, 0, Qt::AlignLeft);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(texts, 1);

    auto* ok_row = new QHBoxLayout;
    ok_row->addStretch();
    ok_row->addWidget(ok);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(ok_row);
    // The window takes exactly the size of its layout and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
