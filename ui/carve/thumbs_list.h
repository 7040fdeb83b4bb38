// The Photo Search result view: every carved picture as a 100 x 100 thumbnail on white, five to a
// row, the view following the newest one. Pictures are decoded on a worker of the view, from the
// first bytes the scan hands over (the carved file is read back only when they are not enough),
// so the scan never waits for it; the decoded thumbnails reach the view in order, in batches.
#pragma once

#include <QIODevice>
#include <QImage>
#include <QListWidget>
#include <QPoint>
#include <QSize>
#include <QString>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QLabel;

namespace snapmend::ui {

inline constexpr int kThumbSize = 100;
inline constexpr int kThumbPitch = 135;
inline constexpr int kThumbMargin = 35;
inline constexpr int kThumbsPerRow = 5;
inline constexpr int kThumbsBeforeClearing = 2000;

extern const char* const kThumbsClearedText;
extern const char* const kClearingPreviewHeading;
extern const char* const kFilesClearedText;
extern const char* const kClearingFilesHeading;

// Where a width x height picture is drawn inside the 100 x 100 thumbnail: aspect kept, centred
// on the axis where it is relatively smaller. Null size for a picture with no pixels.
struct ThumbGeometry {
    QSize drawn;
    QPoint offset;
};
ThumbGeometry thumbnailGeometry(int width, int height);

// How many of a carved file's first bytes the view asks the scan to hand over: a camera JPEG's
// Exif block, preview included, lies within them.
inline constexpr std::size_t kThumbHeadBytes = 64 * 1024 + 16;

// The 100 x 100 thumbnail of an encoded picture; the placeholder when it does not decode.
QImage makeThumbnail(const QByteArray& encoded);
QImage makeThumbnailFromFile(const QString& path);
// The thumbnail of a carved file from its first bytes (all of them when complete); the saved file
// at path is read only when they hold no preview that fits.
QImage makeThumbnailFromHead(const QByteArray& head, bool complete, const QString& path);
// The thumbnail drawn from a camera JPEG's Exif preview; null when it has none that fits.
QImage thumbnailFromExifPreview(QIODevice& file);
const QImage& placeholderThumbnail();

// Grid position of the index-th thumbnail since the view was last cleared.
QPoint thumbnailPosition(int index);

// Where a carved file lies on the medium and which pass found it: a Thorough-pass picture that
// is the main picture of a General-pass one shares its thumbnail.
struct CarvedPlace {
    std::uint64_t startSector = 0;
    std::uint64_t bytes = 0;
    bool thorough = false;
};

struct Thumbnail {
    QString name;
    QString path;
    QImage image;
};

class CThumbsListCtrl : public QListWidget {
    Q_OBJECT
public:
    explicit CThumbsListCtrl(QWidget* parent = nullptr);
    ~CThumbsListCtrl() override;

    // Thread-safe: queues a carved file for decoding (the scan's close-file callback calls it),
    // with the first bytes the scan handed over, all of the file's when complete.
    void addThumbnail(const QString& path, const QString& name, const QByteArray& head = {}, bool complete = false,
                      std::optional<CarvedPlace> place = std::nullopt);
    // Files closed from now on get no thumbnail (the scan is stopping); clear() lifts it.
    void refuseNew();
    // Drops every thumbnail and anything still queued; the grid starts again.
    void clearThumbnails();

    // Thumbnails shown since the scan started (cleared ones included), and those still queued.
    int shownTotal() const { return m_shownTotal; }
    int pending() const;
    // Thorough-pass thumbnails taken from a General-pass file's instead of decoded.
    int reused() const;
    // The saved path of an item.
    QString pathOf(const QListWidgetItem* item) const;
    // Where an item sits in the view's contents.
    QPoint positionOf(const QListWidgetItem* item) const { return rectForIndex(indexFromItem(item)).topLeft(); }

Q_SIGNALS:
    void thumbnailsShown(int total);
    // The view was cleared after 2000 thumbnails.
    void previewCleared();

private:
    struct Job {
        QString path;
        QString name;
        QByteArray head;
        bool complete = false;
        std::uint64_t order = 0;
        // The first frame header's place on the medium and the frame's size; 0 when unknown.
        std::uint64_t frameOffset = 0;
        QSize frame;
        bool nested = false;  // a General file with a picture starting at one of its sectors
        std::optional<CarvedPlace> place;
    };
    // A General-pass file whose thumbnail a Thorough-pass file inside it may share.
    struct GeneralFrame {
        std::uint64_t firstSector = 0;
        std::uint64_t endSector = 0;  // past its last sector
        QSize frame;
        std::uint64_t order = 0;
        QImage thumbnail;  // null until made, and when it is the placeholder
    };
    QImage reusedThumbnail(const Job& job) const;
    void noteGeneral(const Job& job, const QImage& image);
    void decodeLoop(std::stop_token stop);
    void takeBatch();
    void place(Thumbnail thumb);

    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<Job> m_queue;
    std::size_t m_queuedHeadBytes = 0;  // bounded: past it, files are read back instead
    // Decoded, waiting for the GUI thread, by the order the files came in: the decoders finish
    // out of order, the view takes them in order.
    std::map<std::uint64_t, Thumbnail> m_decoded;
    std::uint64_t m_nextOrder = 0;  // given to the next file queued
    std::uint64_t m_nextShown = 0;  // the file the view shows next
    bool m_refusing = false;
    bool m_batchPosted = false;
    std::uint64_t m_generation = 0;  // bumped on clear: decodes of older files are dropped
    int m_inFlight = 0;
    int m_shownTotal = 0;
    int m_reused = 0;
    // General-pass frames by their place on the medium, oldest dropped past a bound.
    std::map<std::uint64_t, GeneralFrame> m_generalFrames;
    std::deque<std::uint64_t> m_generalOrder;
    std::vector<std::jthread> m_decoders;
};

// The small window shown for a second while a result view is cleared; the scan goes on.
class CRawDlg : public QWidget {
    Q_OBJECT
public:
    CRawDlg(QWidget* parent, const QString& heading, const QString& text);
    // Shows one over parent that closes itself after a second.
    static void flash(QWidget* parent, const QString& heading, const QString& text);
};

} // namespace snapmend::ui
