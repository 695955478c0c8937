// The control interface over the main window.
#include "FormControl.h"

#include "DesktopNightLight.h"
#include "TTintoraForm.h"
#include "TTintoraFrame.h"

#include <QCheckBox>

namespace tintora::ui {

FormControl::FormControl(TTintoraForm* form) : core::Control(form), m_form(form)
{
    TTintoraFrame* frame = form->TintoraFrame1;
    connect(frame, &TTintoraFrame::colorModeChanged, this, &Control::modeChanged);
    // Connected after the panel's own handler: the state has followed the box by then.
    connect(frame->LinkDisplaysCheckBox, &QCheckBox::toggled, this, &Control::linkedChanged);
    connect(frame, &TTintoraFrame::displayStatusChanged, this, &Control::displaysChanged);
    connect(frame->NightLight, &core::DesktopNightLight::changed, this,
            &Control::desktopNightLightChanged);
}

std::int32_t FormControl::modeWord() const
{
    return m_form ? m_form->TintoraFrame1->CurrentColorMode : 0;
}

bool FormControl::linked() const
{
    return m_form && m_form->TintoraFrame1->LinkDisplays;
}

std::vector<core::DisplayStatus> FormControl::displays() const
{
    return m_form ? m_form->TintoraFrame1->displayStatuses() : std::vector<core::DisplayStatus>();
}

QVariantMap FormControl::desktopNightLight() const
{
    return m_form ? m_form->TintoraFrame1->NightLight->state().toMap()
                  : core::NightLightState().toMap();
}

bool FormControl::ending() const
{
    return !m_form || m_form->isEnding();
}

void FormControl::chooseMode(int mode)
{
    if (!ending())
        m_form->chooseMode(mode, core::ChoiceOrigin::Bus);
}

void FormControl::choosePreset(int code)
{
    if (!ending())
        m_form->choosePreset(code, core::ChoiceOrigin::Bus);
}

void FormControl::setLinked(bool linked)
{
    // The check box's handler runs and saves, also while the box is hidden (one display).
    if (!ending())
        m_form->TintoraFrame1->LinkDisplaysCheckBox->setChecked(linked);
}

void FormControl::setPauseDesktopNightLight(bool pause)
{
    // As the System page's check box: applied and saved.
    if (!ending())
        m_form->TintoraFrame1->PauseDesktopNightLightCheckBox->setChecked(pause);
}

void FormControl::showWindow()
{
    if (m_form)
        m_form->showOnRequest();
}

void FormControl::quit()
{
    if (!ending())
        m_form->CloseMenuItemClick(m_form);
}

} // namespace tintora::ui
