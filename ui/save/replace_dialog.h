// The Replace dialog: asked when a saved file's name is taken at the destination.
#pragma once

#include <QDialog>

#include "saving/save_context.h"

class QCheckBox;
class QLineEdit;

namespace snapmend::ui {

class ReplaceDialog : public QDialog {
    Q_OBJECT
public:
    ReplaceDialog(const QString& collisionPath, const QString& suggestedPath, QWidget* parent = nullptr);

    // The answer of the button pressed; closing the window counts as "Cancel".
    saving::CollisionReply reply() const { return m_reply; }

    QLineEdit* newNameEdit() const { return m_newName; }
    QCheckBox* applyToAllBox() const { return m_applyAll; }

private:
    void answer(saving::CollisionAnswer one, saving::CollisionAnswer all, const QString& path);

    QLineEdit* m_fileName = nullptr;
    QLineEdit* m_newName = nullptr;
    QCheckBox* m_applyAll = nullptr;
    saving::CollisionReply m_reply{saving::CollisionAnswer::SkipAll, {}, true};
};

} // namespace snapmend::ui
