// Services every window of the program shares: progress bars that count or show percent,
// the please-wait window, opening files and links, and creating folders.
#pragma once

#include <QString>
#include <cstdint>

class QProgressBar;
class QSize;
class QWidget;

namespace snapmend::ui {

// Resets bar to 0. When total - start fits the bar, the bar counts (range 0 .. total - start,
// stepping by step); otherwise it shows percent (0 .. 100).
void setupProgressBar(QProgressBar* bar, std::uint64_t start, std::uint64_t total, int step);
// Count mode: one step on. Percent mode: (current - start) * 100 / (total - start), shown only
// when it is more than the last percentage shown on any bar.
void stepProgressBar(QProgressBar* bar, std::uint64_t start, std::uint64_t total, std::uint64_t current);

// "It may take a while, Please wait..." over dialog, which is disabled with the main dialog
// until hidePleaseWait.
void showPleaseWait(QWidget* dialog, bool centre);
void hidePleaseWait(QWidget* dialog = nullptr);
QWidget* pleaseWaitWindow();

// plain: hand the path or address to the desktop and nothing else (links). Otherwise the path
// must exist ("Does not exist." when it does not) and opens with its default program.
bool shellOpenPath(bool plain, const QString& path, QWidget* owner);
// Creates a folder and every missing folder above it; failures are not reported.
void createFolderPath(const QString& path);

// Gives window its preferred size where its screen has the room; on a smaller screen (1024 x 768)
// it shrinks, down to what its layout needs, so that it stays on the screen with its frame.
void fitToScreen(QWidget* window, QSize preferred);

// The bundled user guide, "Software Guide.html" in the program's data folder.
QString helpFilePath();
void openHelpFile(QWidget* owner);
void showHelpDialog(QWidget* parent);
void showAboutDialog(QWidget* parent);

// Where the web and mail links of the dialogs lead.
QString websiteAddress();
QString supportPageAddress();
QString supportMailAddress();
QString salesMailAddress();

} // namespace snapmend::ui
