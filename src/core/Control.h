// What callers from outside (the D-Bus service) may read of the running program and ask of it.
// The main window implements it; a test gives a stand-in.
#pragma once

#include "DisplayStatus.h"

#include <QObject>
#include <QVariantMap>

#include <cstdint>
#include <vector>

namespace tintora::core {

class Control : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// The mode word: the colour mode and the kept preset (ModeWord.h).
    virtual std::int32_t modeWord() const = 0;
    /// "Same colour on every monitor".
    virtual bool linked() const = 0;
    /// One entry per corrected display, the first display first.
    virtual std::vector<core::DisplayStatus> displays() const = 0;
    /// The desktop's own night light as the program sees it (the bus property's dictionary).
    virtual QVariantMap desktopNightLight() const = 0;
    /// True once Exit has begun: nothing more is asked of the program then.
    virtual bool ending() const = 0;

    /// What the radio buttons, the tray menu, the check boxes, a second start and Exit do,
    /// saved the same way.
    virtual void chooseMode(int mode) = 0;
    virtual void choosePreset(int code) = 0;
    virtual void setLinked(bool linked) = 0;
    virtual void setPauseDesktopNightLight(bool pause) = 0;
    virtual void showWindow() = 0;
    virtual void quit() = 0;

signals:
    /// The mode or the kept preset may have changed.
    void modeChanged();
    /// Emitted after the program has followed the change.
    void linkedChanged();
    void displaysChanged();
    void desktopNightLightChanged();
};

} // namespace tintora::core
