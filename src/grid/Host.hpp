#pragma once
// All a grid command may ask of the window (or of the console). No Qt types.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace grid {

class Host {
public:
    virtual ~Host() = default;
    // A line of its own at the end of the text pane.
    virtual void appendLine(std::string_view text) = 0;
    // The progress display: the last line of the text pane becomes text.
    virtual void replaceLastLine(std::string_view text) = 0;
    // A plain modal box with an OK button, titled with the application title.
    virtual void message(std::string_view text) = 0;
    // The default error handler's box (stop icon); text has had the full-stop rule applied.
    virtual void errorBox(std::string_view text) = 0;
    // The hourglass while a command copies; false puts the default cursor back.
    virtual void setBusy(bool busy) = 0;
    // Lets pending window messages be processed once.
    virtual void processEvents() = 0;
    // The shared open-file dialog; nothing when the user cancels.
    virtual std::optional<std::string> openFile() = 0;
    // How far the running copy is, in rows; the dots of the progress line
    // say it too, so a host may show nothing more.
    virtual void progress(std::int64_t /*done*/, std::int64_t /*total*/) {}
    // Whether the user has asked the running command to stop. Read only where
    // stopping leaves the grid in a state the command can name.
    virtual bool cancelRequested() const { return false; }
};

// Keeps the hourglass up for a scope and puts the default cursor back on every way out.
class BusyScope {
public:
    explicit BusyScope(Host& host) : m_host(host) { m_host.setBusy(true); }
    ~BusyScope() { m_host.setBusy(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    Host& m_host;
};

// How a command ended when it did not raise.
enum class Outcome {
    Done,       // did its work
    Refused,    // reported why not, in a box or a text-pane line
    Cancelled,  // the user cancelled a dialog
};

}  // namespace grid
