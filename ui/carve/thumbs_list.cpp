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
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace snapmend::ui {

const char* const kThumbsClearedText =
    "To maintain the speed of recovery, thumbnails preview window is cleared after every 2000 thumbnails.";
const char* const kClearingPreviewHeading = "Clearing current preview window...";
const char* const kFilesClearedText =
    "To maintain the speed of recovery, recovered file window is cleared after every 2000 files.";
const char* const kClearingFilesHeading = "Clearing recovered file window...";

namespace {

constexpr std::chrono::milliseconds kBatchInterval{100};

// Two decoders: a picture without a preview of its own takes a hundred times longer than one
// with, and the second keeps the rest coming meanwhile; once the scan ends, both cores decode.
constexpr int kDecoders = 2;
constexpr int kDecoderNice = 10;

// Carved pictures are at most a few hundred MB; a header claiming more is not worth decoding.
constexpr qint64 kMaxEncodedBytes = 256LL * 1024 * 1024;

// General-pass frames kept for Thorough-pass files to share: a search's worth on a card, each
// holding one small thumbnail.
constexpr std::size_t kMaxGeneralFrames = 2048;
constexpr std::uint64_t kSectorBytes = 512;

// Draws source, a picture of size own (or a preview of it), at its place on white.
QImage drawOnWhite(const QImage& source, QSize own) {
    const ThumbGeometry g = thumbnailGeometry(own.width(), own.height());
    if (g.drawn.isEmpty()) return placeholderThumbnail();
    // The view's own pixel format: the pixmap takes it over without converting every pixel.
    QImage thumb(kThumbSize, kThumbSize, QImage::Format_RGB32);
    thumb.setDotsPerMeterX(source.dotsPerMeterX());
    thumb.setDotsPerMeterY(source.dotsPerMeterY());
    thumb.fill(Qt::white);
    if (source.size() == g.drawn && source.format() == QImage::Format_RGB32) {
        // Already the drawn size, as a reader that shrinks while decoding gives it: copied in.
        const auto row = std::size_t(g.drawn.width()) * sizeof(QRgb);
        for (int y = 0; y < g.drawn.height(); ++y)
            std::memcpy(thumb.scanLine(g.offset.y() + y) + g.offset.x() * int(sizeof(QRgb)), source.constScanLine(y), row);
        return thumb;
    }
    QPainter p(&thumb);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(g.offset, g.drawn), source);
    p.end();
    return thumb;
}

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
    return drawOnWhite(source, full.isValid() && !full.isEmpty() ? full : source.size());
}

// Bounds-checked readers over the Exif block, in its own byte order.
struct ExifBytes {
    const QByteArray& data;
    bool little;
    bool fits(qsizetype at, qsizetype n) const { return at >= 0 && n >= 0 && at <= data.size() - n; }
    quint32 u16(qsizetype at) const {
        const auto b = [&](qsizetype i) { return quint32(quint8(data[at + i])); };
        return little ? b(0) | b(1) << 8 : b(0) << 8 | b(1);
    }
    quint32 u32(qsizetype at) const {
        const auto b = [&](qsizetype i) { return quint32(quint8(data[at + i])); };
        return little ? b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24 : b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    }
};

// The JPEG preview of IFD1 (JPEGInterchangeFormat and its length) in a TIFF-structured Exif block.
QByteArray previewInExif(const QByteArray& tiff) {
    if (tiff.size() < 8) return {};
    const bool little = tiff.startsWith("II");
    if (!little && !tiff.startsWith("MM")) return {};
    const ExifBytes r{tiff, little};
    if (r.u16(2) != 42) return {};
    const quint32 ifd0 = r.u32(4);
    if (!r.fits(ifd0, 2)) return {};
    const quint32 count0 = r.u16(ifd0);
    if (!r.fits(qsizetype(ifd0) + 2 + 12 * qsizetype(count0), 4)) return {};
    const quint32 ifd1 = r.u32(qsizetype(ifd0) + 2 + 12 * qsizetype(count0));
    if (ifd1 == 0 || ifd1 == ifd0 || !r.fits(ifd1, 2)) return {};
    const quint32 count1 = r.u16(ifd1);
    if (!r.fits(qsizetype(ifd1) + 2, 12 * qsizetype(count1))) return {};
    quint32 offset = 0, length = 0;
    for (quint32 i = 0; i < count1; ++i) {
        const qsizetype e = qsizetype(ifd1) + 2 + 12 * qsizetype(i);
        const quint32 tag = r.u16(e);
        const quint32 value = r.u16(e + 2) == 3 ? r.u16(e + 8) : r.u32(e + 8);  // SHORT or LONG
        if (tag == 0x0201) offset = value;
        if (tag == 0x0202) length = value;
    }
    if (offset == 0 || length < 4 || !r.fits(offset, length)) return {};
    const QByteArray preview = tiff.mid(offset, length);
    return quint8(preview[0]) == 0xFF && quint8(preview[1]) == 0xD8 ? preview : QByteArray();
}

// Walks the marker segments of the JPEG that head begins with, up to the picture's data:
// visit(marker, pos, length) sees each segment with a length and returns true to stop there.
template <typename Visit>
void forEachSegment(const QByteArray& head, Visit visit) {
    if (head.size() < 4 || quint8(head[0]) != 0xFF || quint8(head[1]) != 0xD8) return;
    qsizetype pos = 2;
    while (pos + 4 <= head.size()) {
        if (quint8(head[pos]) != 0xFF) return;
        const quint8 marker = quint8(head[pos + 1]);
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return;  // the picture's data
        const qsizetype length = qsizetype(quint8(head[pos + 2])) << 8 | quint8(head[pos + 3]);
        if (length < 2 || visit(marker, pos, length)) return;
        pos += 2 + length;
    }
}

// A camera JPEG's Exif preview, found in the markers before the picture's data; empty when none.
QByteArray exifPreview(const QByteArray& head) {
    QByteArray preview;
    forEachSegment(head, [&](quint8 marker, qsizetype pos, qsizetype length) {
        const qsizetype body = pos + 4;
        const qsizetype end = pos + 2 + length;
        if (marker != 0xE1 || end > head.size() || length < 8 || head.mid(body, 6) != QByteArray("Exif\0\0", 6))
            return false;
        preview = previewInExif(head.mid(body + 6, end - body - 6));
        return true;
    });
    return preview;
}

// A JPEG's first frame header in head: where it begins and the frame's size; pos -1 and an invalid
// size when head holds none.
struct FrameHeader {
    qsizetype pos = -1;
    QSize size;
};
FrameHeader firstFrame(const QByteArray& head) {
    FrameHeader found;
    forEachSegment(head, [&](quint8 marker, qsizetype pos, qsizetype length) {
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame) return false;
        if (length >= 7 && pos + 9 <= head.size()) {
            const int height = quint8(head[pos + 5]) << 8 | quint8(head[pos + 6]);
            const int width = quint8(head[pos + 7]) << 8 | quint8(head[pos + 8]);
            if (width > 0 && height > 0) found = {pos, QSize(width, height)};
        }
        return true;
    });
    return found;
}

// A JPEG's own size from its frame header, when that lies in head; invalid otherwise.
QSize frameSize(const QByteArray& head) {
    return firstFrame(head).size;
}

// Where the picture's data begins in a JPEG's head: everything a preview needs lies before it.
// The whole head when that is not plain.
qsizetype beforePictureData(const QByteArray& head) {
    qsizetype end = -1;
    forEachSegment(head, [&](quint8, qsizetype pos, qsizetype length) {
        end = pos + 2 + length;
        return false;
    });
    const bool scan = end > 0 && end + 2 <= head.size() && quint8(head[end]) == 0xFF && quint8(head[end + 1]) == 0xDA;
    return scan ? end : head.size();
}

// Whether everything of image outside area is one flat colour, as the bars a camera pads a
// preview with are. Next to the picture JPEG's blocks smear it into the bars: that strip is left out.
bool plainOutside(const QImage& preview, const QRect& area) {
    constexpr int kSmear = 4;
    constexpr int kTolerance = 16;
    const QImage image = preview.convertToFormat(QImage::Format_RGB32);
    const QRect all = image.rect();
    QList<QRect> bars;
    if (area.width() < all.width()) {
        bars << QRect(QPoint(0, 0), QPoint(area.left() - 1 - kSmear, all.bottom()))
             << QRect(QPoint(area.right() + 1 + kSmear, 0), all.bottomRight());
    } else if (area.height() < all.height()) {
        bars << QRect(QPoint(0, 0), QPoint(all.right(), area.top() - 1 - kSmear))
             << QRect(QPoint(0, area.bottom() + 1 + kSmear), all.bottomRight());
    }
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    bool any = false;
    for (const QRect& bar : bars) {
        if (bar.width() < 1 || bar.height() < 1) return false;  // no room for bars
        for (int y = bar.top(); y <= bar.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = bar.left(); x <= bar.right(); ++x) {
                const int c[3] = {qRed(line[x]), qGreen(line[x]), qBlue(line[x])};
                for (int i = 0; i < 3; ++i) {
                    lo[i] = std::min(lo[i], c[i]);
                    hi[i] = std::max(hi[i], c[i]);
                }
                any = true;
            }
        }
    }
    if (!any) return false;
    for (int i = 0; i < 3; ++i)
        if (hi[i] - lo[i] > kTolerance) return false;
    return true;
}

// The bytes read for the Exif block: it sits in the first marker segment, at most 64 KiB.
constexpr qint64 kExifHead = qint64(kThumbHeadBytes);

constexpr int kMaxPreviewSide = 2048;

// Heads waiting for the decoder: a scan far ahead of it leaves the rest to be read back.
constexpr std::size_t kMaxQueuedHeadBytes = 32 * 1024 * 1024;

// A camera's own preview is a hundredth of the picture to decode and, at 100 x 100, looks the
// same; it is used only when it is at least as big as the thumbnail's picture.
QImage thumbnailOf(QIODevice& device) {
    if (QImage fast = thumbnailFromExifPreview(device); !fast.isNull()) return fast;
    device.seek(0);
    QImageReader reader(&device);
    return drawThumbnail(reader);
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
        QImage img(kThumbSize, kThumbSize, QImage::Format_RGB32);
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
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    return thumbnailOf(buffer);
}

QImage makeThumbnailFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxEncodedBytes) return placeholderThumbnail();
    return thumbnailOf(file);
}

QImage makeThumbnailFromHead(const QByteArray& head, bool complete, const QString& path) {
    if (complete) return makeThumbnail(head);
    if (!head.isEmpty()) {
        QBuffer buffer;
        buffer.setData(head);
        buffer.open(QIODevice::ReadOnly);
        if (QImage fast = thumbnailFromExifPreview(buffer); !fast.isNull()) return fast;
    }
    return makeThumbnailFromFile(path);
}

QImage thumbnailFromExifPreview(QIODevice& file) {
    const QByteArray head = file.read(kExifHead);
    const QByteArray preview = exifPreview(head);
    if (preview.isEmpty()) return {};
    // The frame header usually follows the Exif block within what was read; asking a reader
    // for the size would read and parse the start of the file again.
    QSize own = frameSize(head);
    if (!own.isValid()) {
        file.seek(0);
        QImageReader main(&file, "jpeg");
        own = main.size();
    }
    QBuffer encoded;
    encoded.setData(preview);
    encoded.open(QIODevice::ReadOnly);
    QImageReader reader(&encoded, "jpeg");
    const QSize size = reader.size();
    if (!own.isValid() || own.isEmpty() || !size.isValid() || size.isEmpty()) return {};
    // A preview fits in one marker segment: a header claiming more is not one.
    if (size.width() > kMaxPreviewSide || size.height() > kMaxPreviewSide) return {};
    // Cameras letterbox a preview of another shape (a 4:3 one for a 3:2 picture): keep its centre
    // in the picture's proportions.
    const double aspect = double(own.width()) / own.height();
    QRect area(QPoint(0, 0), size);
    if (double(size.width()) / size.height() > aspect)
        area.setWidth(int(size.height() * aspect + 0.5));
    else
        area.setHeight(int(size.width() / aspect + 0.5));
    area.moveCenter(QRect(QPoint(0, 0), size).center());
    // Never enlarged: a preview smaller than the thumbnail would blur it.
    const ThumbGeometry g = thumbnailGeometry(own.width(), own.height());
    if (area.width() < g.drawn.width() || area.height() < g.drawn.height()) return {};
    // A landscape preview of a portrait picture is either the picture between plain bars (cameras
    // that store every preview in one shape) or the picture before it was turned, which would show
    // it sideways: only the bars tell them apart.
    if (own.width() != own.height() && size.width() != size.height() &&
        (own.width() > own.height()) != (size.width() > size.height())) {
        const QImage whole = reader.read();
        if (whole.isNull() || !plainOutside(whole, area)) return {};
        return drawOnWhite(whole.copy(area), own);
    }
    // The reader cuts and shrinks while decoding: no full-size pass over the preview.
    if (area.size() != size) reader.setClipRect(area);
    reader.setScaledSize(g.drawn);
    const QImage small = reader.read();
    if (small.isNull()) return {};
    return drawOnWhite(small, own);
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
    for (int i = 0; i < kDecoders; ++i)
        m_decoders.emplace_back([this](std::stop_token stop) { decodeLoop(stop); });
}

CThumbsListCtrl::~CThumbsListCtrl() {
    for (auto& d : m_decoders) d.request_stop();
    m_wake.notify_all();
    m_decoders.clear();  // joins
}

void CThumbsListCtrl::addThumbnail(const QString& path, const QString& name, const QByteArray& head, bool complete,
                                   std::optional<CarvedPlace> place) {
    // Queued heads keep only what a preview needs, which is usually a fraction of them.
    const QByteArray kept = complete ? head : head.left(beforePictureData(head));
    Job job;
    job.path = path;
    job.name = name;
    job.head = kept;
    job.complete = complete;
    job.place = place;
    if (place) {
        const FrameHeader frame = firstFrame(head);
        if (frame.pos >= 0) {
            job.frameOffset = place->startSector * kSectorBytes + std::uint64_t(frame.pos);
            job.frame = frame.size;
            // Only a General file with a picture starting at one of its sectors before the frame
            // header can hold a Thorough one with the same frame: the others are not kept.
            constexpr auto sector = qsizetype(kSectorBytes);
            for (qsizetype at = sector; !place->thorough && !job.nested && at + 1 < frame.pos; at += sector)
                job.nested = quint8(head[at]) == 0xFF && quint8(head[at + 1]) == 0xD8;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_refusing) return;
        job.order = m_nextOrder++;
        const auto size = std::size_t(kept.size());
        if (m_queuedHeadBytes + size <= kMaxQueuedHeadBytes) {
            m_queuedHeadBytes += size;
        } else {
            job.head.clear();
            job.complete = false;
        }
        m_queue.push_back(std::move(job));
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
        m_queuedHeadBytes = 0;
        m_decoded.clear();
        m_nextShown = m_nextOrder;
        m_refusing = false;
        m_generalFrames.clear();
        m_generalOrder.clear();
        m_reused = 0;
        ++m_generation;
    }
    clear();
    m_shownTotal = 0;
}

int CThumbsListCtrl::pending() const {
    std::lock_guard lock(m_mutex);
    return int(m_queue.size() + m_decoded.size()) + m_inFlight;
}

int CThumbsListCtrl::reused() const {
    std::lock_guard lock(m_mutex);
    return m_reused;
}

// Called with the lock held. The thumbnail of the General-pass file a Thorough-pass one is the
// main picture of: the same frame header at the same place is the same pixels on the medium.
QImage CThumbsListCtrl::reusedThumbnail(const Job& job) const {
    if (!job.place || !job.place->thorough || job.frameOffset == 0) return {};
    const auto it = m_generalFrames.find(job.frameOffset);
    if (it == m_generalFrames.end()) return {};
    const GeneralFrame& general = it->second;
    const std::uint64_t start = job.place->startSector;
    if (start < general.firstSector || start >= general.endSector || general.frame != job.frame) return {};
    return general.thumbnail;
}

// Called with the lock held, once a General-pass file's thumbnail is made.
void CThumbsListCtrl::noteGeneral(const Job& job, const QImage& image) {
    if (!job.place || job.place->thorough || !job.nested) return;
    auto it = m_generalFrames.find(job.frameOffset);
    if (it == m_generalFrames.end()) {
        if (m_generalOrder.size() >= kMaxGeneralFrames) {
            m_generalFrames.erase(m_generalOrder.front());
            m_generalOrder.pop_front();
        }
        const std::uint64_t sectors = (job.place->bytes + kSectorBytes - 1) / kSectorBytes;
        it = m_generalFrames.emplace(job.frameOffset, GeneralFrame{job.place->startSector,
                                                                   job.place->startSector + sectors, job.frame,
                                                                   job.order, {}})
                 .first;
        m_generalOrder.push_back(job.frameOffset);
    }
    // A placeholder is not shared: the Thorough file may decode where this one did not.
    if (it->second.order == job.order && image.cacheKey() != placeholderThumbnail().cacheKey())
        it->second.thumbnail = image;
}

QString CThumbsListCtrl::pathOf(const QListWidgetItem* item) const {
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void CThumbsListCtrl::decodeLoop(std::stop_token stop) {
    // Thumbnails take the CPU the scan leaves: the scan never waits for them, and they catch up
    // as soon as it is done. (Linux gives each thread its own nice value.)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kDecoderNice);
    for (;;) {
        Job job;
        QImage reuse;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait(lock, stop, [this] { return !m_queue.empty(); })) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedHeadBytes -= std::size_t(job.head.size());
            generation = m_generation;
            ++m_inFlight;
            reuse = reusedThumbnail(job);
            if (!reuse.isNull()) ++m_reused;
        }
        QImage image = reuse.isNull() ? makeThumbnailFromHead(job.head, job.complete, job.path) : reuse;
        bool post = false;
        {
            std::lock_guard lock(m_mutex);
            --m_inFlight;
            if (generation == m_generation) {
                noteGeneral(job, image);
                m_decoded.emplace(job.order, Thumbnail{job.name, job.path, std::move(image)});
                // Only the next one in order lets a batch go out.
                post = !m_batchPosted && m_decoded.begin()->first == m_nextShown;
                m_batchPosted = m_batchPosted || post;
            }
        }
        // Every batch lays the whole view out again: a few per second, however fast the
        // pictures come, keeps that from growing with the square of the thumbnails shown.
        if (post)
            QMetaObject::invokeMethod(
                this, [this] { QTimer::singleShot(kBatchInterval, this, [this] { takeBatch(); }); },
                Qt::QueuedConnection);
    }
}

void CThumbsListCtrl::takeBatch() {
    std::vector<Thumbnail> batch;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_decoded.begin(); it != m_decoded.end() && it->first == m_nextShown; ++m_nextShown) {
            batch.push_back(std::move(it->second));
            it = m_decoded.erase(it);
        }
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
    // Placed on the grid once the batch is in: placing each one here would lay the whole view
    // out again per thumbnail.
    auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(std::move(thumb.image))), thumb.name);
    item->setData(Qt::UserRole, thumb.path);
    item->setToolTip(thumb.name);
    addItem(item);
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
