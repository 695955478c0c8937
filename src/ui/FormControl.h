// The main window as the outside sees it: the control interface over the window's own handlers,
// the ones the radio group, the tray menu and the check boxes run.
#pragma once

#include "Control.h"

#include <QPointer>

class TTintoraForm;

namespace tintora::ui {

class FormControl : public core::Control
{
    Q_OBJECT

public:
    /// A child of form; made once the window is complete, so that its announcements follow the
    /// window's own handlers.
    explicit FormControl(TTintoraForm* form);

    std::int32_t modeWord() const override;
    bool linked() const override;
    std::vector<core::DisplayStatus> displays() const override;
    QVariantMap desktopNightLight() const override;
    bool ending() const override;

    void chooseMode(int mode) override;
    void choosePreset(int code) override;
    void setLinked(bool linked) override;
    void setPauseDesktopNightLight(bool pause) override;
    void showWindow() override;
    void quit() override;

private:
    QPointer<TTintoraForm> m_form;
};

} // namespace tintora::ui
