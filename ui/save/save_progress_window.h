// The windows of a save: the counting window while the folders to save are listed, and
// SaveProgressWindow while the files are written. The worker reports through SaveProgressFeed,
// which keeps only the latest values; the windows pick them up on a timer, so a fast save cannot
// flood the GUI thread with updates.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <QDialog>

#include "saving/save_context.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace snapmend::ui {

// What the worker last reported. Written by the worker, read by the GUI thread.
struct SaveProgressState {
    bool saving = false;  // past counting
    std::uint64_t countedFolders = 0, countedFiles = 0;
    std::string shownPath, displayName, bytes = "0 / 0 Bytes", files = "0 / 0";
    std::uint64_t fileDone = 0, fileTotal = 0;
    std::uint64_t filesDone = 0, filesTotal = 0;
    std::uint64_t foldersDone = 0, foldersTotal = 0;
};

class SaveProgressFeed final : public saving::SaveProgress {
public:
    void fileShown(std::string_view shownPath, std::string_view displayName) override;
    void bytesText(std::string_view text) override;
    void filesText(std::string_view text) override;
    void currentFileBar(std::uint64_t done, std::uint64_t total) override;
    void totalFilesBar(std::uint64_t done, std::uint64_t total) override;
    void counting(std::uint64_t folders, std::uint64_t files) override;
    void foldersBar(std::uint64_t done, std::uint64_t total) override;

    SaveProgressState snapshot() const;

private:
    mutable std::mutex m_mutex;
    SaveProgressState m_state;
};

// "Calculating Total Number of Files, Please Wait ..." with the counts so far and "Stop".
class CountingWindow : public QDialog {
    Q_OBJECT
public:
    explicit CountingWindow(QWidget* parent = nullptr);
    void show(const SaveProgressState& state);

Q_SIGNALS:
    void stopClicked();

private:
    QLabel* m_files = nullptr;
    QLabel* m_folders = nullptr;
};

class SaveProgressWindow : public QDialog {
    Q_OBJECT
public:
    explicit SaveProgressWindow(QWidget* parent = nullptr);
    void show(const SaveProgressState& state);
    void setStatus(const QString& text);

Q_SIGNALS:
    void stopClicked();
    void skipClicked();

private:
    QLabel* m_name = nullptr;
    QLabel* m_path = nullptr;
    QProgressBar* m_fileBar = nullptr;
    QProgressBar* m_filesBar = nullptr;
    QProgressBar* m_foldersBar = nullptr;
    QLabel* m_bytesText = nullptr;
    QLabel* m_filesText = nullptr;
    QLabel* m_foldersText = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace snapmend::ui
