// The panel for the keyboard and for screen readers: the Tab chain, the keys that switch pages,
// and the roles and names that assistive technologies read, in the chosen language.
#include "TTintoraFrame.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShortcut>
#include <QSlider>
#include <QTabBar>

#include "LightRecorder.h"
#include "ProgramNames.h"

namespace {

// Roles that Qt's own widget classes do not give: the main window is a frame, the Light page's
// plot and the emblem are images, the thin rules are separators, and the plain frames that only
// hold a page's controls are passed over as fillers (a frame is a window to a screen reader). Asked by class name, from the most derived class up.
QAccessibleInterface* panelAccessible(const QString& className, QObject* object)
{
    auto* w = qobject_cast<QWidget*>(object);
    if (w == nullptr)
        return nullptr;
    if (className == QLatin1String("TTintoraForm"))
        return new QAccessibleWidget(w, QAccessible::Window);
    if (className == QLatin1String("TLightView"))
        return new QAccessibleWidget(w, QAccessible::Graphic);
    if (className == QLatin1String("TImage"))
        return new QAccessibleWidget(w, w->objectName() == QLatin1String("ADImage")
                                            ? QAccessible::Graphic
                                            : QAccessible::Separator);
    if (className == QLatin1String("QFrame")) {
        const QString name = w->objectName();
        if (name == QLatin1String("Panel1") || name == QLatin1String("Panel2") ||
            name == QLatin1String("SplitterPanel"))
            return new QAccessibleWidget(w, QAccessible::Separator);
        if (name.endsWith(QLatin1String("Panel")))
            return new QAccessibleWidget(w, QAccessible::Client);
    }
    return nullptr;
}

// The names of the controls that show no text of their own, in English; the language file
// gives them in the chosen language ("<control>.AccessibleName").
const struct
{
    const char* control;
    const char* english;
} AccessNames[] = {
    {"Lux1CheckBox", "1 lux preset"},
    {"Lux64CheckBox", "64 lux preset"},
    {"Lux350CheckBox", "350 lux preset"},
    {"Lux1ComboBox", "Illuminant at 1 lux"},
    {"Lux64ComboBox", "Illuminant at 64 lux"},
    {"Lux350ComboBox", "Illuminant at 350 lux"},
    {"BrightnessTrackBar", "Brightness"},
};

// A label's text as a name: without the colon that ends it on screen.
QString nameFromLabel(const QString& text)
{
    QString name = text.trimmed();
    while (name.endsWith(QLatin1Char(':')) || name.endsWith(QChar(0xFF1A)))
        name.chop(1);
    return name.trimmed();
}

void setName(QWidget* w, const QString& name)
{
    if (w != nullptr && w->accessibleName() != name)
        w->setAccessibleName(name);
}

// An editable combo box's edit is a control of its own to a screen reader: it bears the box's
// name, not its text. The box's own label (shown or not) says it as well.
void nameComboBox(QComboBox* box, const QString& name)
{
    setName(box, name);
    if (QLineEdit* edit = box->lineEdit())
        setName(edit, name);
    if (auto* label = box->parentWidget()->findChild<QLabel*>(
            box->objectName() + QStringLiteral("AccessLabel"), Qt::FindDirectChildrenOnly))
        label->setText(name);
}

} // namespace

QList<QWidget*> TTintoraFrame::tabChain() const
{
    QList<QWidget*> chain{TintoraPageControl->tabBar()};
    for (int i = 0; i < ColorChangeRadioGroup->count(); ++i)
        chain << ColorChangeRadioGroup->buttonAt(i);
    chain << BrightnessTrackBar << LinkDisplaysCheckBox << ColorModeMemo;
    chain << Lux1CheckBox << Lux1ComboBox << Lux64ComboBox << Lux64CheckBox << Lux350ComboBox
          << Lux350CheckBox;
    chain << GivenRLabeledEdit << GivenGLabeledEdit << GivenBLabeledEdit << GivenWLabeledEdit
          << GivenLuminanceLabeledEdit << GetRGBGainButton << ResultSettingMemo
          << ManufactureLabeledEdit << ProductCodeLabeledEdit << MonitorNameLabeledEdit
          << SerialNumberLabeledEdit << DigitalBLabeledEdit << DigitalGLabeledEdit
          << DigitalRLabeledEdit << DebounceThresholdLabeledEdit << DebounceTimesLabeledEdit
          << LowBoundLuminanceLabeledEdit << DisplayComboBox;
    chain << LanguageComboBox << AutoStartCheckBox << PauseDesktopNightLightCheckBox
          << CheckForUpdateButton << HelpButton
          << AboutTintoraMemo << InformationMemo;
    chain << LightView << LightRangeComboBox;
    return chain;
}

void TTintoraFrame::preferOwnAccessibleRoles()
{
    // Asked before Qt's own factory, which gives every plain frame the role of a window frame:
    // the last one installed is asked first. Called before the panel's widgets exist, as an
    // interface once made for a widget is kept for the widget's whole life.
    QAccessible::removeFactory(&panelAccessible);
    QAccessible::installFactory(&panelAccessible);
}

void TTintoraFrame::setUpAccess()
{
    // Qt names a combo box on Linux by its value and its purpose by the label tied to it (the
    // relation screen readers read); the preset boxes show no label, so they get one that is
    // never shown.
    for (QComboBox* box : {Lux1ComboBox, Lux64ComboBox, Lux350ComboBox}) {
        auto* label = new QLabel(box->parentWidget());
        label->setObjectName(box->objectName() + QStringLiteral("AccessLabel"));
        label->setBuddy(box);
        label->hide();
    }

    // The page tabs take the focus from the keyboard (a click leaves it where it is, so a mouse
    // user sees no focus mark); the inner page control shows no tabs and is no stop at all.
    TintoraPageControl->tabBar()->setFocusPolicy(Qt::TabFocus);
    ColorModeMemoPageControl->setFocusPolicy(Qt::NoFocus);
    ColorModeMemoPageControl->tabBar()->setFocusPolicy(Qt::NoFocus);

    // Read-only texts are reached with Tab and read with the keyboard; Tab leaves them.
    for (TMemo* memo : findChildren<TMemo*>()) {
        memo->setTabChangesFocus(true);
        if (memo->isReadOnly())
            memo->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                          Qt::TextSelectableByKeyboard);
    }

    // Every page in its own order; controls of hidden pages are passed over, so Tab leaves a
    // page's last control for the page tabs.
    const QList<QWidget*> chain = tabChain();
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        QWidget::setTabOrder(chain[i], chain[i + 1]);

    SelectLanguageLabel->setBuddy(LanguageComboBox);
    TitleAboutTintoraLabel->setBuddy(AboutTintoraMemo);
    ColorTempAmbientLightLabel->setBuddy(Lux1CheckBox);
    DisplayLabel->setBuddy(DisplayComboBox);

    // Ctrl+Tab and Ctrl+PgDn to the next page, Ctrl+Shift+Tab and Ctrl+PgUp to the previous,
    // wherever the focus is on the panel; the focus goes to the page tab, which shows it.
    const auto pageKeys = [this](const QList<QKeySequence>& keys, int step) {
        for (const QKeySequence& key : keys) {
            auto* shortcut = new QShortcut(key, this);
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, step] { switchPage(step); });
        }
    };
    pageKeys({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1);
    pageKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
              QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
             -1);

    nameControls();
    connect(this, &TTintoraFrame::languageChanged, this, &TTintoraFrame::nameControls);
    LightView->refreshDescription();
    connect(this, &TTintoraFrame::displayStatusChanged, LightView,
            &TLightView::refreshDescription);
    connect(LightHistoryRecorder, &tintora::core::LightRecorder::historyChanged, LightView,
            &TLightView::refreshDescription);
}

void TTintoraFrame::readAccessNames(const TextLookup& text)
{
    for (const auto& entry : AccessNames) {
        const QString control = QString::fromLatin1(entry.control);
        m_accessNames[control] =
            text(control + QStringLiteral(".AccessibleName"),
                 m_accessNames.value(control, QString::fromLatin1(entry.english)));
    }
}

void TTintoraFrame::switchPage(int step)
{
    const int count = TintoraPageControl->count();
    if (count == 0)
        return;
    TintoraPageControl->setCurrentIndex((TintoraPageControl->currentIndex() + step + count) %
                                        count);
    TintoraPageControl->tabBar()->setFocus(Qt::TabFocusReason);
}

void TTintoraFrame::nameControls()
{
    // Pages by their captions; the radio group by its caption, or the page's when it has none.
    for (TTabSheet* page : findChildren<TTabSheet*>())
        setName(page, page->caption());
    const QString group = ColorChangeRadioGroup->caption();
    setName(ColorChangeRadioGroup, group.isEmpty() ? ColorModeTabSheet->caption() : group);

    // Controls without a caption of their own take the name of their label, or one from the
    // language file (the preset boxes, which show no text).
    setName(Lux1CheckBox, m_accessNames.value(QStringLiteral("Lux1CheckBox")));
    setName(Lux64CheckBox, m_accessNames.value(QStringLiteral("Lux64CheckBox")));
    setName(Lux350CheckBox, m_accessNames.value(QStringLiteral("Lux350CheckBox")));
    nameComboBox(Lux1ComboBox, m_accessNames.value(QStringLiteral("Lux1ComboBox")));
    nameComboBox(Lux64ComboBox, m_accessNames.value(QStringLiteral("Lux64ComboBox")));
    nameComboBox(Lux350ComboBox, m_accessNames.value(QStringLiteral("Lux350ComboBox")));
    setName(BrightnessTrackBar, m_accessNames.value(QStringLiteral("BrightnessTrackBar")));
    nameComboBox(LanguageComboBox, nameFromLabel(SelectLanguageLabel->text()));
    nameComboBox(DisplayComboBox, nameFromLabel(DisplayLabel->text()));
    setName(ColorModeMemo, AutoChangeColorTabSheet->caption());
    setName(AboutTintoraMemo, nameFromLabel(TitleAboutTintoraLabel->text()));
    setName(ResultSettingMemo, DebugTabSheet->caption());
    setName(InformationMemo, CheckForUpdateButton->text());
    setName(ADImage, QString::fromLatin1(tintora::names::ApplicationTitle));
    LightView->refreshDescription();
}
