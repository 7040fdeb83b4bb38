// Shared helpers of the desktop program's tests: scripted message boxes, built media, and a
// wait that keeps the event loop running.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <filesystem>
#include <vector>

class QWidget;

#include "common/engine_sink.h"
#include "tests/support/test_media.h"
#include "ui/message_box.h"

namespace snapmend::test {

// Takes over the program's message boxes while it lives: records each one and answers
// questions from `answers` in order (No when it runs out).
class MessageBoxScript {
public:
    MessageBoxScript();
    ~MessageBoxScript();
    MessageBoxScript(const MessageBoxScript&) = delete;
    MessageBoxScript& operator=(const MessageBoxScript&) = delete;

    std::vector<ui::MessageBoxCall> calls;
    std::deque<Answer> answers;

    QStringList texts() const;
};

// Runs a shell command; false (with its output in `why`) when it exits non-zero.
bool shell(const QString& command, QString* why = nullptr);

// The demo memory card (one FAT32 partition with photos, some deleted), built by the project's
// script into path. False with why when a tool is missing.
bool makeDemoCard(const std::filesystem::path& path, QString* why = nullptr);

// With SNAPMEND_SHOTS set, saves the window there as name.png (scripts/screenshots.sh).
void saveShot(QWidget* window, const QString& name);

// Folder of the built programs, the signature databases and the user guide.
std::filesystem::path programDir();
std::filesystem::path sourceDir();

} // namespace snapmend::test
