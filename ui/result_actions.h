// What the Basic and Deep Search windows hand to the saving and log windows: Save, Load Log,
// Save Log, Open and the context menus. The saving side fills these once at start-up; a hook left
// empty makes its button do nothing beyond the window's own checks.
#pragma once

#include <QPoint>
#include <QString>
#include <functional>

namespace snapmend::ui {

class FsModeDialog;

struct ResultActions {
    // "Save" (and the tree menu's "Save"); the hook does its own checks and runs the save walk.
    std::function<void(FsModeDialog&)> save;
    // "Load Log"; path is a log given at start (load it without asking) or empty (ask for one).
    std::function<void(FsModeDialog&, const QString& path)> loadLog;
    // "Save Log" once the window's guards passed: ask for a file and write the log on a worker.
    std::function<void(FsModeDialog&)> saveLog;
    // The close box's "Yes" to saving the log: write it and return when done (true when written).
    std::function<bool(FsModeDialog&)> writeLogNow;
    // Right click on the item list or on the recovered-folder tree, at globalPos.
    std::function<void(FsModeDialog&, const QPoint& globalPos)> itemListMenu;
    std::function<void(FsModeDialog&, const QPoint& globalPos)> treeMenu;
    // Double click on a row of the item list.
    std::function<void(FsModeDialog&, int row)> openRow;
    // The window closes: stop a running save, load, log write or Open and wait for it.
    std::function<void(FsModeDialog&)> stopWorkers;
};

ResultActions& resultActions();

} // namespace snapmend::ui
