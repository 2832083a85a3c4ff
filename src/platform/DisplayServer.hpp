#pragma once
// What the toolkit leaves to the windowing system's own pace, done now where
// a person would otherwise see the delay.

#include <optional>

#include <QMargins>

class QPixmap;
class QWidget;

namespace platform {

// Sends the requests queued for the display server (an X server buffers them
// until the next event it is asked for, which may be long in coming).
void flushDisplayRequests();

// Gives window a picture that the display server shows the moment the window
// appears, before the program has painted it: otherwise the server shows
// what lay beneath. The window is created if it is not yet. Nothing where
// the system paints new windows itself.
void setFirstPicture(QWidget& window, const QPixmap& picture);
// Back to no picture of the server's own, once the window paints itself.
void clearFirstPicture(QWidget& window);

// The frame the window manager will put around window, asked of it before
// the window is mapped, in the toolkit's pixels: a window placed with it
// appears where it stays. Nothing where the system does not tell (no such
// request, no answer within a tenth of a second).
std::optional<QMargins> announcedFrame(QWidget& window);

}  // namespace platform
