// The panel's part in the desktop's own night light: the System page's choice, the Light page's
// line and the one notification of a run.
#include "TTintoraFrame.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QLabel>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "DesktopNightLight.h"
#include "DesktopNotice.h"
#include "IniFile.h"
#include "ModeWord.h"
#include "SettingsKeys.h"

namespace {

// Tells the user when Tintora and the desktop's night light act on the picture together, and
// passes on the wish to pause the night light. The controls are made before the language pass,
// which finds them by object name; the set-up then reads the saved choice and connects the
// watcher, the notification and the check box. After that, changes of the night light, colour mode
// or language lead to nightLightMayHaveChanged, which decides afresh whether the line is shown.
const char* const DefaultWarming = "Night Light is warming the screen too (%1 K): together with "
                                   "Tintora the picture is warmer than either means";
const char* const DefaultNoticeSummary = "Tintora and Night Light both correct the colours";
const char* const DefaultPauseAction = "Pause Night Light while Tintora corrects the colours";
const char* const DefaultKeepAction = "Keep both";

// Identifiers sent with the notification's buttons and handed back when one is pressed. They are
// not shown as labels and so are not translated.
const QString PauseKey = QStringLiteral("pause");
const QString KeepKey = QStringLiteral("keep");

bool correcting(std::int32_t word)
{
    // The word carries a preset besides the mode, so the mode is taken out before comparing. Modes
    // other than Auto and Manual count as not correcting.
    const int mode = tintora::modeword::mode(word);
    return mode == tintora::modeword::Auto || mode == tintora::modeword::Manual;
}

} // namespace

void TTintoraFrame::makeNightLightControls()
{
    PauseDesktopNightLightCheckBox = new QCheckBox(
        QStringLiteral("Pause the desktop's night light while Tintora corrects the colours"),
        SystemPanel);
    // The language pass builds the key from this name, PauseDesktopNightLightCheckBox.Caption, so
    // renaming the box loses its translation.
    PauseDesktopNightLightCheckBox->setObjectName(QStringLiteral("PauseDesktopNightLightCheckBox"));
    PauseDesktopNightLightCheckBox->setFont(AutoStartCheckBox->font());
    PauseDesktopNightLightCheckBox->setGeometry(96, 100, 500, 43);
    QWidget::setTabOrder(AutoStartCheckBox, PauseDesktopNightLightCheckBox);

    DesktopNightLightLabel = new QLabel(LightTabSheet);
    DesktopNightLightLabel->setObjectName(QStringLiteral("DesktopNightLightLabel"));
    DesktopNightLightLabel->setTextFormat(Qt::PlainText);
    DesktopNightLightLabel->setWordWrap(true);
    // As tall as its text; the plots keep the rest of the page.
    DesktopNightLightLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    DesktopNightLightLabel->setStyleSheet(QStringLiteral(
        "QLabel { border-left: 3px solid rgb(126, 100, 158); padding: 4px 8px; margin: 4px; }"));
    // Hidden until nightLightMayHaveChanged finds both at work.
    DesktopNightLightLabel->hide();
    // The row above the plots: this line, and the range on the right.
    m_lightPageTop = new QHBoxLayout;
    m_lightPageTop->setContentsMargins(0, 0, 8, 0);
    m_lightPageTop->addWidget(DesktopNightLightLabel, 1);
    // Takes up the free width while the line is hidden, which keeps the range at the right edge.
    m_lightPageTop->addStretch(0);
    LightTabSheetLayout->insertLayout(0, m_lightPageTop);
    // Made here, before the language pass, which gives it its caption; its box follows with the
    // plots' set-up.
    LightRangeLabel = new QLabel(QStringLiteral("Show:"), LightTabSheet);
    LightRangeLabel->setObjectName(QStringLiteral("LightRangeLabel"));
    m_lightPageTop->addWidget(LightRangeLabel, 0, Qt::AlignRight | Qt::AlignVCenter);

    // Fallbacks for the first language pass, which replaces only the texts the file has.
    NightLightText = {QString::fromLatin1(DefaultWarming), QString::fromLatin1(DefaultNoticeSummary),
                      QString::fromLatin1(DefaultPauseAction),
                      QString::fromLatin1(DefaultKeepAction)};
}

void TTintoraFrame::takeNightLightTexts(
    const std::function<QString(const QString&, const QString&)>& text)
{
    NightLightText.warming = text(QStringLiteral("NightLight.Warming"), NightLightText.warming);
    NightLightText.noticeSummary =
        text(QStringLiteral("NightLight.NoticeSummary"), NightLightText.noticeSummary);
    NightLightText.pauseAction =
        text(QStringLiteral("NightLight.PauseAction"), NightLightText.pauseAction);
    NightLightText.keepAction =
        text(QStringLiteral("NightLight.KeepAction"), NightLightText.keepAction);
    // A language pass can run before setUpDesktopNightLight has made the watcher. Afterwards, a
    // line already on screen is rebuilt in the new language at once.
    if (NightLight)
        nightLightMayHaveChanged();
}

void TTintoraFrame::setUpDesktopNightLight()
{
    const auto& key = tintora::settings::PauseDesktopNightLight;
    // A missing entry reads as 0, so pausing is off until the user asks for it.
    PauseDesktopNightLight = SettingsFile->readInteger(key.section, key.name, 0) != 0;
    {
        const QSignalBlocker quiet(PauseDesktopNightLightCheckBox);
        PauseDesktopNightLightCheckBox->setChecked(PauseDesktopNightLight);
    }
    // The handler uses NightLight, which is made just below, so nothing may toggle the box in
    // between.
    connect(PauseDesktopNightLightCheckBox, &QCheckBox::toggled, this,
            [this] { PauseDesktopNightLightCheckBoxClick(PauseDesktopNightLightCheckBox); });

    const QDBusConnection bus = QDBusConnection::sessionBus();
    NightLight = new tintora::core::DesktopNightLight(bus, this);
    NightLight->setObjectName(QStringLiteral("NightLight"));
    // Both values are handed over before changed is connected, so a signal sent from here cannot
    // reach nightLightMayHaveChanged before the notice object exists.
    NightLight->setPauseWanted(PauseDesktopNightLight);
    NightLight->setCorrecting(correcting(CurrentColorMode));
    m_nightLightNotice = new tintora::core::DesktopNotice(bus, this);
    connect(m_nightLightNotice, &tintora::core::DesktopNotice::actionInvoked, this,
            [this](const QString& action) {
                // Ticking the box runs its handler, which saves the choice and passes it on. Keep
                // needs no action, and a box already ticked sends no signal.
                if (action == PauseKey)
                    PauseDesktopNightLightCheckBox->setChecked(true);
            });
    connect(NightLight, &tintora::core::DesktopNightLight::changed, this,
            &TTintoraFrame::nightLightMayHaveChanged);
    connect(this, &TTintoraFrame::colorModeChanged, NightLight, [this](int word) {
        // The watcher gets the word from the signal, but nightLightMayHaveChanged reads
        // CurrentColorMode, so that must be set before the signal is sent.
        NightLight->setCorrecting(correcting(word));
        nightLightMayHaveChanged();
    });
}

void TTintoraFrame::PauseDesktopNightLightCheckBoxClick(QObject*)
{
    // Set before the watcher is told, so that a change it reports at once already sees the new
    // choice. If saving fails, the choice still holds for this run.
    PauseDesktopNightLight = PauseDesktopNightLightCheckBox->isChecked();
    saveSetting(tintora::settings::PauseDesktopNightLight, PauseDesktopNightLight);
    NightLight->setPauseWanted(PauseDesktopNightLight);
}

void TTintoraFrame::nightLightMayHaveChanged()
{
    const tintora::core::NightLightState state = NightLight->state();
    const bool both = state.active && correcting(CurrentColorMode);
    if (both) {
        QString line = NightLightText.warming;
        // An unknown temperature, 0 or below, is shown as "?"; 4000 gives "(4000 K)". A
        // translation without %1 passes through unchanged, where arg() would log a warning.
        line.replace(QStringLiteral("%1"), state.temperature > 0
                                               ? QString::number(state.temperature)
                                               : QStringLiteral("?"));
        DesktopNightLightLabel->setText(line);
    }
    DesktopNightLightLabel->setVisible(both);

    // Told once a run, and only while the user has not chosen to pause it.
    if (both && !PauseDesktopNightLight && !m_nightLightNoticeShown) {
        // Set before showing, so a change reported during the call cannot bring up a second
        // notification. It lives in memory only, so the next run may tell the user again.
        m_nightLightNoticeShown = true;
        // The label's text was set above in this same call, so the notification and the page show
        // the same line. The list alternates identifier and button label.
        m_nightLightNotice->show(NightLightText.noticeSummary, DesktopNightLightLabel->text(),
                                 {PauseKey, NightLightText.pauseAction, KeepKey,
                                  NightLightText.keepAction});
    }
}
