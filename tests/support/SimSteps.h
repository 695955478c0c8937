// What the tests that drive the panel against the simulated monitor share: the simulator's
// state, a file written in one go, and a walk through the states a run must pass.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <iterator>

#include "TTintoraFrame.h"
#include "ddchelper_sim.h"

namespace tintora::test {

// How long any one state may take to come: a safety net, never the thing waited for.
inline constexpr int StepTimeoutMs = 30000;

inline bool touch(const QString& path, const QByteArray& content = {})
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// What the simulated monitor on handle holds now: its matrix, or nothing.
inline QList<int> heldMatrix(DDCHandle handle)
{
    DDCSimState state{};
    if (DDCSimGetState(handle, &state) != DDC_OK || state.matrixWritten == 0)
        return {};
    return QList<int>(std::begin(state.matrix), std::end(state.matrix));
}

// One state to wait for, and what to do once it is there.
struct Step
{
    const char* what;
    std::function<bool()> until;
    std::function<void()> then = {};
};

/**
 * Calls start (which may return only when an auto loop it starts has ended) and walks the steps
 * from inside it, looking every 10 ms; the name of the step whose state never came, or nothing.
 * Once the walk is over (passed or not), end is called to end whatever start began.
 */
inline QString runSteps(QObject* context, const std::function<void()>& start,
                        const QList<Step>& steps, const std::function<void()>& end)
{
    qsizetype next = 0;
    QString failed;
    bool over = false;
    QElapsedTimer since;
    since.start();
    QTimer tick;
    tick.setInterval(10);
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, context, [&] {
        while (!over && next < steps.size() && steps[next].until()) {
            if (steps[next].then)
                steps[next].then();
            ++next;
            since.restart();
        }
        if (over || (next < steps.size() && since.elapsed() < StepTimeoutMs))
            return;
        if (next < steps.size())
            failed = QString::fromLatin1(steps[next].what);
        over = true;
        tick.stop();
        end();
        loop.quit();
    });
    tick.start();
    QTimer::singleShot(0, context, start);
    loop.exec();
    return failed;
}

/// runSteps on a panel: whatever start began, a running auto loop ends at its next turn.
inline QString runPanelSteps(QObject* context, TTintoraFrame& frame,
                             const std::function<void()>& start, const QList<Step>& steps)
{
    return runSteps(context, start, steps, [&frame] { frame.CurrentColorMode = 2; });
}

/// Puts the panel in a mode as the user does: "manual" checks the 64 lux preset (its third
/// illuminant), "auto" and anything else (disable) go through the start timer.
inline void startPanelMode(TTintoraFrame& frame, const QString& mode)
{
    if (mode == "manual") {
        frame.Lux64ComboBox->setCurrentIndex(2);
        frame.ManualChangeColorCheckBoxClick(frame.Lux64CheckBox);
        return;
    }
    frame.CurrentColorMode = mode == "auto" ? 0 : 2;
    frame.AutoChangeColorStartTimerTimer(frame.AutoChangeColorStartTimer);
}

} // namespace tintora::test
