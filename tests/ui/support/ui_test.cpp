/*
 * Holds the shared helpers of the UI tests. A scoped interceptor logs every message box and
 * answers questions from a queue. A `/bin/sh` runner reports merged output when a command fails,
 * and the demo card builder uses it. Windows are screenshotted only when asked.
 */
#include "tests/ui/support/ui_test.h"

#include <QDir>
#include <QProcess>
#include <QWidget>

namespace snapmend::test {

MessageBoxScript::MessageBoxScript() {
    // The lambda captures `this`, so the interceptor must be removed in the destructor before the
    // object dies. That is also why copying is deleted.
    ui::setMessageBoxInterceptor([this](const ui::MessageBoxCall& call) {
        calls.push_back(call);
        // Information and warning boxes, and questions asked after the queue is empty, all get No.
        if (call.type != ui::MessageBoxCall::Type::Question || answers.empty()) return Answer::No;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    });
}

MessageBoxScript::~MessageBoxScript() { ui::setMessageBoxInterceptor({}); }

QStringList MessageBoxScript::texts() const {
    QStringList out;
    for (const auto& c : calls) out << c.text;
    return out;
}

bool shell(const QString& command, QString* why) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // A run counts as failed if it has not finished within 300000 ms (five minutes), crashed, or
    // exited non-zero.
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (why) *why = command + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

bool makeDemoCard(const std::filesystem::path& path, QString* why) {
    const QString script = QString::fromStdString((sourceDir() / "scripts" / "make-demo-card.sh").string());
    // Both paths are wrapped in single quotes so that spaces reach the script intact. The script's
    // normal output is discarded, but on failure `shell` still returns it.
    return shell(QStringLiteral("'%1' '%2' >/dev/null").arg(script, QString::fromStdString(path.string())), why);
}

void saveShot(QWidget* window, const QString& name) {
    const QString dir = qEnvironmentVariable("SNAPMEND_SHOTS");
    if (dir.isEmpty() || !window) return;
    QDir().mkpath(dir);
    window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

std::filesystem::path programDir() { return SNAPMEND_GUI_DIR; }
std::filesystem::path sourceDir() { return SNAPMEND_SOURCE_DIR; }

} // namespace snapmend::test
