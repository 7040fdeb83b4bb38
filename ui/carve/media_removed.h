// The prompt shown when the medium being carved goes away: retry and continue, or cancel the
// search, with a choice to retry without asking until the search completes.
#pragma once

#include <QDialog>

#include "common/engine_sink.h"

class QCheckBox;
class QPushButton;

namespace snapmend::ui {

class CMediaRemoved : public QDialog {
    Q_OBJECT
public:
    CMediaRemoved(const QString& question, const QString& untilDone, QWidget* parent = nullptr);

    MediaRemovedAnswer answer() const { return m_answer; }
    QCheckBox* untilDoneBox() const { return m_untilDone; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* cancelButton() const { return m_cancel; }

    // Shows the prompt and waits for the user.
    static MediaRemovedAnswer ask(QWidget* parent, const QString& question, const QString& untilDone);

private:
    MediaRemovedAnswer m_answer = MediaRemovedAnswer::Cancel;
    QCheckBox* m_untilDone;
    QPushButton* m_retry;
    QPushButton* m_cancel;
};

} // namespace snapmend::ui
