#include "ui/carve/thumbs_list.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace snapmend::ui {

const char* const kThumbsClearedText =
    "To maintain the speed of recovery, thumbnails preview window is cleared after every 2000 thumbnails.";
const char* const kClearingPreviewHeading = "Clearing current preview window...";
const char* const kFilesClearedText =
    "To maintain the speed of recovery, recovered file window is cleared after every 2000 files.";
const char* const kClearingFilesHeading = "Clearing recovered file window...";

namespace {

// Carved pictures are at most a few hundred MB; a header claiming more is not worth decoding.
constexpr qint64 kMaxEncodedBytes = 256LL * 1024 * 1024;

QImage drawThumbnail(QImageReader& reader) {
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        const ThumbGeometry g = thumbnailGeometry(full.width(), full.height());
        // Let the reader shrink while decoding (JPEG does it in the transform): much less work
        // and memory for a camera picture than decoding every pixel and scaling afterwards.
        if (g.drawn.width() < full.width() && g.drawn.height() < full.height() && !g.drawn.isEmpty())
            reader.setScaledSize(g.drawn);
    }
    QImage source = reader.read();
    if (source.isNull() || source.width() == 0 || source.height() == 0) return placeholderThumbnail();
    // Geometry from the picture's own size, whatever the reader delivered.
    const QSize own = full.isValid() && !full.isEmpty() ? full : source.size();
    const ThumbGeometry g = thumbnailGeometry(own.width(), own.height());
    if (g.drawn.isEmpty()) return placeholderThumbnail();
    QImage thumb(kThumbSize, kThumbSize, QImage::Format_RGB888);
    thumb.setDotsPerMeterX(source.dotsPerMeterX());
    thumb.setDotsPerMeterY(source.dotsPerMeterY());
    thumb.fill(Qt::white);
    QPainter p(&thumb);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(g.offset, g.drawn), source);
    p.end();
    return thumb;
}

} // namespace

ThumbGeometry thumbnailGeometry(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const float sx = float(kThumbSize) / float(width);
    const float sy = float(kThumbSize) / float(height);
    const float scale = std::min(sx, sy);
    ThumbGeometry g;
    g.drawn = QSize(int(float(width) * scale), int(float(height) * scale));
    if (sx < sy)
        g.offset = QPoint(0, int((float(kThumbSize) - float(height) * scale) * 0.5f));
    else
        g.offset = QPoint(int((float(kThumbSize) - float(width) * scale) * 0.5f), 0);
    return g;
}

const QImage& placeholderThumbnail() {
    // Drawn without text so any thread can make it: a grey frame around a picture sign.
    static const QImage image = [] {
        QImage img(kThumbSize, kThumbSize, QImage::Format_RGB888);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(170, 170, 170), 2));
        p.setBrush(QColor(238, 238, 238));
        p.drawRect(QRectF(20, 25, 60, 50));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(190, 190, 190));
        p.drawEllipse(QRectF(30, 33, 12, 12));
        const QPointF hills[] = {{22, 73}, {42, 50}, {55, 62}, {65, 52}, {78, 73}};
        p.drawPolygon(hills, 5);
        p.setPen(QPen(QColor(200, 80, 80), 3));
        p.drawLine(QPointF(25, 80), QPointF(75, 20));
        return img;
    }();
    return image;
}

QImage makeThumbnail(const QByteArray& encoded) {
    QByteArray copy = encoded;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return drawThumbnail(reader);
}

QImage makeThumbnailFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxEncodedBytes) return placeholderThumbnail();
    QImageReader reader(&file);
    return drawThumbnail(reader);
}

QPoint thumbnailPosition(int index) {
    return {(index % kThumbsPerRow) * kThumbPitch + kThumbMargin, (index / kThumbsPerRow) * kThumbPitch + kThumbMargin};
}

CThumbsListCtrl::CThumbsListCtrl(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("thumbsList"));
    setViewMode(QListView::IconMode);
    // Free movement is what lets each item sit at its own grid position; nothing may be dragged.
    setMovement(QListView::Free);
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setIconSize(QSize(kThumbSize, kThumbSize));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    m_decoder = std::jthread([this](std::stop_token stop) { decodeLoop(stop); });
}

CThumbsListCtrl::~CThumbsListCtrl() {
    m_decoder.request_stop();
    m_wake.notify_all();
    if (m_decoder.joinable()) m_decoder.join();
}

void CThumbsListCtrl::addThumbnail(const QString& path, const QString& name) {
    {
        std::lock_guard lock(m_mutex);
        if (m_refusing) return;
        m_queue.emplace_back(path, name);
    }
    m_wake.notify_one();
}

void CThumbsListCtrl::refuseNew() {
    std::lock_guard lock(m_mutex);
    m_refusing = true;
}

void CThumbsListCtrl::clearThumbnails() {
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_decoded.clear();
        m_refusing = false;
        ++m_generation;
    }
    clear();
    m_shownTotal = 0;
}

int CThumbsListCtrl::pending() const {
    std::lock_guard lock(m_mutex);
    return int(m_queue.size() + m_decoded.size()) + m_inFlight;
}

QString CThumbsListCtrl::pathOf(const QListWidgetItem* item) const {
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void CThumbsListCtrl::decodeLoop(std::stop_token stop) {
    for (;;) {
        std::pair<QString, QString> job;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait(lock, stop, [this] { return !m_queue.empty(); })) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            generation = m_generation;
            ++m_inFlight;
        }
        QImage image = makeThumbnailFromFile(job.first);
        bool post = false;
        {
            std::lock_guard lock(m_mutex);
            --m_inFlight;
            if (generation == m_generation) {
                m_decoded.push_back(Thumbnail{job.second, job.first, std::move(image)});
                post = !m_batchPosted;
                m_batchPosted = true;
            }
        }
        if (post) QMetaObject::invokeMethod(this, [this] { takeBatch(); }, Qt::QueuedConnection);
    }
}

void CThumbsListCtrl::takeBatch() {
    std::vector<Thumbnail> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_decoded);
        m_batchPosted = false;
    }
    if (batch.empty()) return;
    setUpdatesEnabled(false);
    for (auto& t : batch) place(std::move(t));
    // Adding items lays the view out again, which would move every item back into a flow;
    // run that layout now and put each thumbnail back on its grid place.
    executeDelayedItemsLayout();
    for (int i = 0; i < count(); ++i) setPositionForIndex(thumbnailPosition(i), model()->index(i, 0));
    setUpdatesEnabled(true);
    scrollToBottom();
    Q_EMIT thumbnailsShown(m_shownTotal);
}

void CThumbsListCtrl::place(Thumbnail thumb) {
    if (count() >= kThumbsBeforeClearing) {
        Q_EMIT previewCleared();
        // The notice stays for a second while the view goes on; the GUI thread never waits.
        CRawDlg::flash(window(), QString::fromUtf8(kClearingPreviewHeading), QString::fromUtf8(kThumbsClearedText));
        clear();
    }
    const int index = count();
    auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(thumb.image)), thumb.name);
    item->setData(Qt::UserRole, thumb.path);
    item->setToolTip(thumb.name);
    addItem(item);
    setPositionForIndex(thumbnailPosition(index), indexFromItem(item));
    (void)index;
    ++m_shownTotal;
}

void CRawDlg::flash(QWidget* parent, const QString& heading, const QString& text) {
    auto* notice = new CRawDlg(parent, heading, text);
    notice->show();
    QTimer::singleShot(1000, notice, &QWidget::deleteLater);
}

CRawDlg::CRawDlg(QWidget* parent, const QString& headingText, const QString& bodyText)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("clearingPreview"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(headingText, this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* text = new QLabel(bodyText, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    setFixedWidth(360);
    adjustSize();
    if (parent) move(parent->geometry().center() - rect().center());
}

} // namespace snapmend::ui
