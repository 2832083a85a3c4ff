#pragma once
// Shared by the window tests (header only: each .cpp here is a program of its
// own). Modal runs are scripted, so no test waits on a dialog.

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QSemaphore>
#include <QStringList>
#include <QThread>

#include "ui/Dialogs.hpp"
#include "ui/MainForm.hpp"

namespace uitest {

struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    std::optional<Qt::CursorShape> cursor;  // the override cursor while it was up
};

class ScriptedDialogs final : public ui::Dialogs {
public:
    std::deque<std::optional<QString>> files;  // answers of the open-file dialog; nothing cancels
    // Answers of runs that may pick several files; when empty, those take from files.
    std::deque<std::optional<QStringList>> fileLists;
    QStringList starts;                        // where each open-file run began
    std::vector<ui::FileRequest> requests;     // what each open-file run asked for
    std::function<void()> duringOpen;          // runs inside each open-file run
    std::function<int(QDialog&)> onDialog;     // every modal run that is not a message box
    std::vector<Box> boxes;
    std::deque<int> answers;                   // buttons pressed in message boxes; Ok when empty
    int unexpected = 0;                        // modal runs that nothing scripted

    std::optional<QStringList> openFiles(QWidget*, const QString& start, const ui::FileRequest& request) override {
        starts << start;
        requests.push_back(request);
        // A copy: the hook may replace itself.
        if (const auto hook = duringOpen) hook();
        if (request.several && !fileLists.empty()) {
            auto answer = fileLists.front();
            fileLists.pop_front();
            return answer;
        }
        if (files.empty()) {
            ++unexpected;
            return std::nullopt;
        }
        const bool cancelled = !files.front();
        const QString path = files.front().value_or(QString());
        files.pop_front();
        if (cancelled) return std::nullopt;
        return QStringList{path};
    }

    int exec(QDialog& dialog) override {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            const QCursor* cursor = QApplication::overrideCursor();
            boxes.push_back({box->icon(), box->windowTitle(), box->text(),
                             cursor ? std::optional(cursor->shape()) : std::nullopt});
            if (answers.empty()) return QMessageBox::Ok;
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        if (!onDialog) {
            ++unexpected;
            return QDialog::Rejected;
        }
        return onDialog(dialog);
    }
};

inline QStringList memoLines(const ui::TMainFrm& window) { return window.Memo1->toPlainText().split('\n'); }

// Holds the command's thread while the window's thread runs check, from its
// event loop, as a user's click would come during the command: that it runs
// at all shows the loop turning. Called on the window's thread itself, the
// command did not run beside it: check runs at once, and false comes back.
inline bool holdFor(QObject& window, const std::function<void()>& check) {
    if (QThread::currentThread() == window.thread()) {
        check();
        return false;
    }
    QSemaphore done;
    QMetaObject::invokeMethod(
        &window,
        [&] {
            check();
            done.release();
        },
        Qt::QueuedConnection);
    done.acquire();
    return true;
}

inline const QStringList kWarningLines = {
    "Please note that during this upgrade your copy of the TALVO One ",
    "Minute Grid will be overwritten; no automatic backup is made with ",
    "this software.",
};

}  // namespace uitest
