// The small windows the mode windows share: the listing's wait window (CPopulate), the
// nothing-found notices of Basic and Deep Search (CMsgStand, CAdvanceDlg), the no-device window
// (CNoDevice) with its how-to-connect page (CLinkCamera), and the partition search's progress window.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;

namespace snapmend::ui {

inline constexpr const char* kPopulatingText = "Populating List Items, Please wait....";
inline constexpr const char* kNoDeviceText =
    "Snapmend could not find any Digital Camera or other USB mass storage connected to your Computer.";

// Web pages behind the support links of these windows.
QString supportPageUrl();

// A text that opens a web page (or runs an action) when clicked.
QLabel* makeLink(const QString& text, QWidget* parent);

// Shown while a long list is filled; Cancel stops the filling.
class CPopulate final : public QDialog {
    Q_OBJECT
public:
    explicit CPopulate(QWidget* parent = nullptr);
Q_SIGNALS:
    void cancelRequested();
};

// "Recovery is not possible in ... Mode" with the advice box; one class for both modes' windows.
class NothingFoundWindow : public QDialog {
    Q_OBJECT
public:
    NothingFoundWindow(const QString& text, QWidget* parent);
};
class CMsgStand final : public NothingFoundWindow {
    Q_OBJECT
public:
    explicit CMsgStand(QWidget* parent = nullptr);
};
class CAdvanceDlg final : public NothingFoundWindow {
    Q_OBJECT
public:
    explicit CAdvanceDlg(QWidget* parent = nullptr);
};

class CLinkCamera final : public QDialog {
    Q_OBJECT
public:
    explicit CLinkCamera(QWidget* parent = nullptr);
};

// Run modally when a mode's drive tree holds no drive. Retry asks the owner to list the drives
// again (retryRequested); the owner accepts the window once one is found. Exit rejects it.
class CNoDevice final : public QDialog {
    Q_OBJECT
public:
    explicit CNoDevice(QWidget* parent = nullptr);
Q_SIGNALS:
    void retryRequested();
};

// The partition search's progress: "Searching Partitions...", the cylinder count and a bar.
class PartitionSearchWindow final : public QDialog {
    Q_OBJECT
public:
    explicit PartitionSearchWindow(QWidget* parent = nullptr);
    void setProgress(quint64 done, quint64 total, const QString& unit);
    void reset();

private:
    QLabel* m_counter;
    QLabel* m_total;
    QProgressBar* m_bar;
};

} // namespace snapmend::ui
