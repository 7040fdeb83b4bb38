// The About and Help dialogs.
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "ui/controls/small_controls.h"
#include "ui/fonts.h"
#include "ui/services.h"

namespace snapmend::ui {

namespace {

// Builds a mailto URL whose subject and body travel as query items, so QUrl encodes their blanks
// and line breaks; for address a@b, subject Hi and body x the result has the form
// mailto:a@b?subject=Hi&body=x.
QString mailTo(const QString& address, const QString& subject, const QString& body) {
    QUrl url(QStringLiteral("mailto:") + address);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), subject);
    query.addQueryItem(QStringLiteral("body"), body);
    url.setQuery(query);
    return url.toString();
}

// Returns a new unparented link control whose click hands target to shellOpenPath. Target is
// captured by value, and owner is the connection's context, so the connection ends when owner is
// destroyed. The caller's layout gives the control its parent.
CMy_Link_Static* link(const QString& text, const QString& target, QWidget* owner) {
    auto* l = new CMy_Link_Static(text);
    QObject::connect(l, &CMy_Link_Static::clicked, owner, [target, owner] { shellOpenPath(true, target, owner); });
    return l;
}

// QStringLiteral needs SNAPMEND_VERSION to expand to a string literal at build time.
QString productLine() { return QStringLiteral("Snapmend %1").arg(QStringLiteral(SNAPMEND_VERSION)); }

// A mail to the sales address with a fixed subject and a body of empty form lines for the sender
// to fill in.
QString partnershipMail() {
    return mailTo(salesMailAddress(), QStringLiteral("Reseller / partnership enquiry"),
                  QStringLiteral("Name:\nCompany:\nCountry:\nWeb site:\nHow would you like to work with us:\n"));
}

// The product lines, the mail link and the reseller paragraph both dialogs show.
void addCommonLines(QVBoxLayout* layout, QDialog* dialog) {
    // Only the title line uses the shared Title font; the other labels keep the dialog's font.
    auto* name = new QLabel(productLine());
    name->setFont(sharedFont(SharedFont::Title));
    layout->addWidget(name);
    layout->addWidget(new QLabel(QStringLiteral("Recovers deleted and lost photos, videos and files from camera "
                                                "cards and removable media.")));
    auto* mail = new QHBoxLayout;
    mail->addWidget(new QLabel(QStringLiteral("Email :")));
    // The support link shows the bare address and opens a plain mailto: target with no subject or
    // body, unlike the prefilled support mail the Help dialog adds.
    mail->addWidget(link(supportMailAddress(), QStringLiteral("mailto:") + supportMailAddress(), dialog));
    mail->addStretch();
    layout->addLayout(mail);
}

// The sales link opens the prefilled partnership mail; the trailing stretch keeps the row's
// widgets packed to the left.
void addResellerLines(QVBoxLayout* layout, QDialog* dialog) {
    auto* text = new QLabel(QStringLiteral("If you are interested in making money by selling our Software, send "
                                           "your reseller or Partnership enquiries to"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addWidget(link(salesMailAddress(), partnershipMail(), dialog));
    row->addWidget(new QLabel(QStringLiteral("or")));
    row->addWidget(link(QStringLiteral("click here to contact us."), websiteAddress(), dialog));
    row->addStretch();
    layout->addLayout(row);
}

// A single OK button: accepting it ends the dialog's exec() loop.
void addOk(QVBoxLayout* layout, QDialog* dialog) {
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(ok, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(ok);
}

} // namespace

// The dialog lives on the stack and exec() blocks until it closes; every widget reaches the dialog
// through its layout, so all of them are destroyed with it when the function returns.
void showAboutDialog(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("aboutDialog"));
    dialog.setWindowTitle(QStringLiteral("About Snapmend"));
    auto* layout = new QVBoxLayout(&dialog);
    addCommonLines(layout, &dialog);
    // The website address is both the shown text and the opened target.
    layout->addWidget(link(websiteAddress(), websiteAddress(), &dialog));
    addResellerLines(layout, &dialog);
    addOk(layout, &dialog);
    dialog.exec();
}

void showHelpDialog(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("helpDialog"));
    dialog.setWindowTitle(QStringLiteral("Help and Support"));
    auto* layout = new QVBoxLayout(&dialog);
    addCommonLines(layout, &dialog);

    // The button, the guide link and the help-contents shortcut all call openHelpFile with the
    // dialog. Each lambda captures the stack dialog by reference, and the dialog is each
    // connection's context, so the connections end with it.
    auto* launch = new QPushButton(QStringLiteral("Launch Software Help File"));
    launch->setObjectName(QStringLiteral("launchHelp"));
    QObject::connect(launch, &QPushButton::clicked, &dialog, [&dialog] { openHelpFile(&dialog); });
    layout->addWidget(launch);
    auto* guide = new CMy_Link_Static(QStringLiteral("click here to open Software Guide."));
    QObject::connect(guide, &CMy_Link_Static::clicked, &dialog, [&dialog] { openHelpFile(&dialog); });
    layout->addWidget(guide);
    auto* f1 = new QShortcut(QKeySequence::HelpContents, &dialog);
    QObject::connect(f1, &QShortcut::activated, &dialog, [&dialog] { openHelpFile(&dialog); });

    layout->addWidget(
        link(QStringLiteral("click here to contact Kestrevan Recovery Support team."), supportPageAddress(), &dialog));
    // Questions left empty for the user to answer, prefilled into the body of the support mail
    // below.
    const QString body = QStringLiteral(
        "Please tell us about your problem:\n\nOperating system:\nSecurity software:\nHardware configuration:\n"
        "Storage medium (type, capacity, manufacturer):\nPossible cause of the data loss:\nError message, if any:\n"
        "Further details:\n");
    layout->addWidget(link(supportMailAddress(), mailTo(supportMailAddress(), QStringLiteral("Support request"), body),
                           &dialog));
    addResellerLines(layout, &dialog);
    addOk(layout, &dialog);
    dialog.exec();
}

} // namespace snapmend::ui
