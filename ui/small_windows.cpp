/*
 * Builds the small dialogs the mode windows open, using two local helpers: wrapped for
 * word-wrapped text, and supportLink, a makeLink label that opens the support page. None of the
 * dialogs keeps state except PartitionSearchWindow, whose labels and bar are updated by
 * setProgress and reset. Actions the owner must handle leave as signals, cancelRequested from
 * CPopulate and retryRequested from CNoDevice, while the OK and Exit buttons close their windows
 * through accept and reject.
 */
#include "ui/small_windows.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/services.h"

namespace snapmend::ui {

QString supportPageUrl() {
    return supportPageAddress();
}

// The text is HTML-escaped so any markup in it shows as typed; the href is a placeholder, so a
// click only emits linkActivated and each caller connects its own action.
QLabel* makeLink(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setText(QStringLiteral("<a href=\"#\" style=\"color:#0000ff\">%1</a>").arg(text.toHtmlEscaped()));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

namespace {

QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// The page address is read through supportPageUrl at every click, and parent serves as the
// connection's context.
QLabel* supportLink(const QString& text, QWidget* parent) {
    QLabel* link = makeLink(text, parent);
    QObject::connect(link, &QLabel::linkActivated, parent,
                     [] { QDesktopServices::openUrl(QUrl(supportPageUrl())); });
    return link;
}

} // namespace

// Frameless and non-modal, so the listing behind it keeps running; Cancel only emits
// cancelRequested and leaves closing the window to whoever listens.
CPopulate::CPopulate(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("CPopulate");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromLatin1(kPopulatingText), this));
    auto* cancel = new QPushButton(tr("Cancel"), this);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    connect(cancel, &QPushButton::clicked, this, &CPopulate::cancelRequested);
    setModal(false);
}

// text sits above a fixed advice box and two support links; OK is the default button and accepts.
NothingFoundWindow::NothingFoundWindow(const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Snapmend"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(wrapped(text, this));
    auto* box = new QGroupBox(tr("Important:"), this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(wrapped(QStringLiteral("2. All Recovery Modes are recover data using different Data Recovery "
                                                "Techniques in different cases of Data Loss."),
                                 box));
    boxLayout->addWidget(wrapped(
        QStringLiteral("2. It is strongly recommended that you should allow every process to be completed 100%."), box));
    layout->addWidget(box);
    layout->addWidget(new QLabel(QStringLiteral("For further technical assistance in recovering your data,"), this));
    layout->addWidget(supportLink(QStringLiteral("click here to contact us..."), this));
    layout->addWidget(supportLink(QStringLiteral("Visit our support pages"), this));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

// Differs from CAdvanceDlg only in its text and object name.
CMsgStand::CMsgStand(QWidget* parent)
    : NothingFoundWindow(QStringLiteral("Recovery is not possible in Basic Search Mode, use other search mode to recover "
                                        "your data."),
                         parent) {
    setObjectName("CMsgStand");
}

CAdvanceDlg::CAdvanceDlg(QWidget* parent)
    : NothingFoundWindow(QStringLiteral("Recovery is not possible in Deep Search Mode, use other search mode to recover "
                                        "your data."),
                         parent) {
    setObjectName("CAdvanceDlg");
}

// A bold heading, three numbered ways to connect the device and a support link; OK accepts.
CLinkCamera::CLinkCamera(QWidget* parent) : QDialog(parent) {
    setObjectName("CLinkCamera");
    setWindowTitle(QStringLiteral("Snapmend"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = wrapped(
        QStringLiteral("Connecting your Camera (or other similar Storage Device) in USB mass storage mode :"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    layout->addWidget(wrapped(QStringLiteral("Please use any of the following methods to connect your Camera (or other "
                                             "similar device) to recover data:"),
                              this));
    layout->addWidget(wrapped(
        tr("1. In the camera's USB or connection settings choose \u2018Mass Storage Mode\u2019 (sometimes called "
           "\u2018PC\u2019 or \u2018Disk\u2019), then connect it with its USB cable."),
        this));
    layout->addWidget(wrapped(tr("2. Or take the memory card out of the camera and put it into a memory-card reader "
                                 "connected to this computer."),
                              this));
    layout->addWidget(wrapped(tr("3. The card then shows as \u2018Removable Media\u2019 under \u2018Physical Drives\u2019 "
                                 "in \u2018My Computer\u2019 of the drive tree. Click \u2018Retry\u2019 to look again."),
                              this));
    layout->addWidget(supportLink(tr("Still stuck? Contact our support team."), this));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

CNoDevice::CNoDevice(QWidget* parent) : QDialog(parent) {
    setObjectName("CNoDevice");
    setWindowTitle(QStringLiteral("Snapmend"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = wrapped(QString::fromLatin1(kNoDeviceText), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    layout->addWidget(wrapped(tr("If your camera is connected, make sure it is switched on and set to USB mass storage "
                                 "mode. If you use a card reader, make sure the card is fully inserted. On this "
                                 "system you may also attach a disk image with the drive tree's "
                                 "\u2018Attach disk image...\u2019 menu or start Snapmend with --disk IMAGE."),
                              this));
    QLabel* how = makeLink(tr("How do I connect my camera in USB mass storage mode?"), this);
    // The how-to page runs modally on the stack with this window as parent and is gone once exec
    // returns; CNoDevice stays open beneath it.
    connect(how, &QLabel::linkActivated, this, [this] {
        CLinkCamera page(this);
        page.exec();
    });
    layout->addWidget(how);
    layout->addWidget(supportLink(tr("Contact our support team."), this));
    auto* buttons = new QHBoxLayout;
    auto* retry = new QPushButton(QStringLiteral("Retry"), this);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    retry->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(retry);
    buttons->addWidget(exit);
    layout->addLayout(buttons);
    // Retry does not close the window: the owner hears retryRequested, lists the drives again and
    // decides whether to accept. Exit rejects, so exec returns QDialog::Rejected.
    connect(retry, &QPushButton::clicked, this, &CNoDevice::retryRequested);
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
}

// CustomizeWindowHint with only WindowTitleHint gives a title bar without the usual window
// buttons, so the user cannot close the search from its frame.
PartitionSearchWindow::PartitionSearchWindow(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
    setObjectName("PartitionSearchWindow");
    setWindowTitle(QStringLiteral("Snapmend"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Searching Partitions..."), this));
    auto* row = new QHBoxLayout;
    // m_counter shows the amount done and m_total the " / total unit" text beside it; both, like
    // m_bar, are children of this dialog and are freed with it.
    m_counter = new QLabel(QStringLiteral("0"), this);
    m_total = new QLabel(this);
    row->addWidget(m_counter);
    row->addWidget(m_total);
    row->addStretch();
    layout->addLayout(row);
    m_bar = new QProgressBar(this);
    m_bar->setMinimumWidth(320);
    layout->addWidget(m_bar);
    // Non-modal, so the search and its setProgress calls go on while the window is shown.
    setModal(false);
}

// Example: done 250, total 1000, unit "cylinders" shows "250 / 1000 cylinders" and 25 percent; a
// total of 0 keeps the bar at 0 instead of dividing.
void PartitionSearchWindow::setProgress(quint64 done, quint64 total, const QString& unit) {
    m_counter->setText(QString::number(done));
    m_total->setText(QStringLiteral(" / %1 %2").arg(total).arg(unit));
    // Percent keeps the bar's range inside an int for any size.
    m_bar->setRange(0, 100);
    m_bar->setValue(total ? static_cast<int>(done * 100 / total) : 0);
}

// Clears the texts and the bar's value but keeps the 0..100 range set by setProgress; a bar never
// given progress keeps its default range.
void PartitionSearchWindow::reset() {
    m_counter->setText(QStringLiteral("0"));
    m_total->clear();
    m_bar->setValue(0);
}

} // namespace snapmend::ui
