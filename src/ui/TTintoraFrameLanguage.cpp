// The panel's interface texts: the language file, the language pass and the program messages.
#include "TTintoraFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>

#include "IniFile.h"
#include "SettingsKeys.h"

namespace {

// Keeps the program's interface texts and swaps them when the language changes. The built-in texts
// fill a shared store; a language pass then looks up each known control in the language file by
// object name and overwrites the stored messages and help file name. One entry point fills the
// language box and runs the pass for the saved language, another answers a change in that box.
// Entry 0 here is message 1, Message01 in the file, so the order must stay; the %1 in messages 6,
// 8, 9 and 10 is a place for a value that translations need too.
const char* const DefaultMessages[MessageCount] = {
    "Failed to find any of the supported Varnell displays.",
    "Can not connect to server. Please try again later.",
    "You are using the latest version.",
    "Exit",
    "Update is found",
    "Tintora may not use the display bus %1 of your monitor, so it cannot change the "
    "monitor's colors. Tintora's package installs a rule that gives the display buses to the "
    "user of the active local session, and to the group i2c where that group exists. For a "
    "session over SSH or in the background, or a system without logind: \"sudo groupadd "
    "--system i2c\", \"sudo usermod -aG i2c $USER\", \"sudo udevadm trigger "
    "--subsystem-match=i2c-dev\", then log out and log in again.",
    "Tintora cannot reach your monitor: the i2c-dev kernel module is not loaded. Load it with "
    "\"sudo modprobe i2c-dev\". Tintora's package loads it at every start; without the package, "
    "run \"echo i2c-dev | sudo tee /etc/modules-load.d/i2c-dev.conf\".",
    "Another program is using the display bus %1 of your monitor, so Tintora's command did "
    "not reach the monitor after a wait of 3 seconds; Tintora tries again at its next "
    "command. If this keeps happening, close other programs that control the monitor.",
    "No display bus reaches your Varnell monitor (%1), so Tintora cannot change its colors. "
    "Connect the monitor to the computer directly with a DisplayPort or HDMI cable.",
    "Your Varnell monitor (%1) gives its name but does not answer DDC/CI, so Tintora cannot "
    "change its colors. Switch DDC/CI on in the monitor's on-screen menu (many monitors ship "
    "with it off), and use an input that carries it.",
};
const char* const DefaultHelpFileName = "Tintora_UG-en.pdf";

// Texts that belong to no control. The constructor fills them through reset(), so they are usable
// before a language file has been read.
struct Texts
{
    QString messages[MessageCount];
    QString helpFileName;
    Texts() { reset(); }
    void reset()
    {
        for (int i = 0; i < MessageCount; ++i)
            messages[i] = QString::fromLatin1(DefaultMessages[i]);
        helpFileName = QString::fromLatin1(DefaultHelpFileName);
    }
};

Texts& texts()
{
    // Built at the first call, so there is no dependence on the order in which static objects are
    // initialised. There is one store for the program, not one for each panel.
    static Texts t;
    return t;
}

const QString English = QStringLiteral("English");
const QString SupportedLanguages = QStringLiteral("SupportedLanguages");
const QString DefaultFontFace = QStringLiteral("Tahoma");
constexpr int DefaultMemoPointSize = 8;

// The kinds of control the language pass knows, matched by exact class name.
enum class Kind
{
    Other,
    Caption,
    LabeledEdit,
    RadioGroup,
    Memo,
    LightView
};

Kind kindOf(const QObject* object)
{
    // The name must match exactly, so a subclass with its own Q_OBJECT, or a class moved into a
    // namespace, becomes Other and keeps its text untranslated. The static_casts in the language
    // pass rely on this match.
    const QByteArray cls = object->metaObject()->className();
    if (cls == "QLabel" || cls == "QPushButton" || cls == "TTabSheet" || cls == "QCheckBox")
        return Kind::Caption;
    if (cls == "TLabeledEdit")
        return Kind::LabeledEdit;
    if (cls == "TRadioGroup")
        return Kind::RadioGroup;
    if (cls == "TMemo")
        return Kind::Memo;
    if (cls == "TLightView")
        return Kind::LightView;
    return Kind::Other;
}

// Only these hold controls of the panel; every other widget's children are its own parts
// (a labelled edit's label, a combo box's edit, a radio group's buttons).
bool holdsControls(const QWidget* w)
{
    // QLabel derives from QFrame but reports its own class name, so it is not searched. The two
    // casts, unlike the name tests, accept subclasses as well.
    const QByteArray cls = w->metaObject()->className();
    return cls == "QFrame" || cls == "QWidget" || cls == "TTabSheet" ||
           qobject_cast<const TPageControl*>(w) || qobject_cast<const QStackedWidget*>(w);
}

void collectControls(QWidget* parent, QList<QWidget*>& out)
{
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // A widget without an object name has no key in the language file. Its whole subtree is
        // skipped with it, so a container needs a name for the controls inside it to be
        // translated.
        if (!w || w->objectName().isEmpty())
            continue;
        out << w;
        if (holdsControls(w))
            collectControls(w, out);
    }
}

// A button's or check box's text treats '&' as a mnemonic; texts from the file are plain.
QString escapeMnemonic(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}
QString unescapeMnemonic(QString text)
{
    // Undoes escapeMnemonic: "A & B" is stored on the button as "A && B" and read back as "A & B".
    // Without this, a caption kept as its own fallback would double its ampersands at each pass.
    return text.replace(QLatin1String("&&"), QLatin1String("&"));
}

QString captionOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return unescapeMnemonic(button->text());
    if (auto* page = qobject_cast<TTabSheet*>(w))
        return page->caption();
    if (auto* group = qobject_cast<TRadioGroup*>(w))
        return group->caption();
    return {};
}

void setCaptionOf(QWidget* w, const QString& caption)
{
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Without this, a text that looks like HTML would be drawn as rich text instead of letter
        // by letter.
        label->setTextFormat(Qt::PlainText);
        label->setText(caption);
        // Labels size themselves to their text: a longer translation is never cut off.
        if (label->sizeHint().width() > label->width())
            label->resize(label->sizeHint().width(), label->height());
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(escapeMnemonic(caption));
    } else if (auto* page = qobject_cast<TTabSheet*>(w)) {
        page->setCaption(caption);
    } else if (auto* group = qobject_cast<TRadioGroup*>(w)) {
        group->setCaption(caption);
    }
}

void setFace(QWidget* w, const QString& face)
{
    // Works on a copy of the widget's font, so size and weight stay and only the family changes.
    QFont font = w->font();
    font.setFamily(face);
    w->setFont(font);
}

// A face the machine lacks (the file's "Tahoma" on most Linux desktops) is replaced by the face
// the desktop's general font resolves to; the font fallback completes it for Chinese and Japanese.
QString availableFace(const QString& face)
{
    if (!face.isEmpty() && QFontDatabase::hasFamily(face))
        return face;
    return QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
}

} // namespace

namespace TintoraTexts {

QString& MessageText(int number)
{
    // Numbers count from 1. A debug build stops on a number out of range; a release build takes
    // the nearest valid one, so 0 gives message 1. The reference leads into the shared store, so a
    // later language pass changes the text behind it.
    Q_ASSERT(number >= 1 && number <= MessageCount);
    return texts().messages[qBound(1, number, MessageCount) - 1];
}

QString& HelpFileName()
{
    return texts().helpFileName;
}

void ResetToDefaults()
{
    // Touches only the stored messages and help file name; the captions on the controls stay until
    // the next language pass.
    texts().reset();
}

} // namespace TintoraTexts

void TTintoraFrame::UpdateInterfaceByPreviousLanguage(QObject* owner)
{
    // Clearing, filling and selecting would otherwise send change signals, as if the user had
    // picked a language.
    const QSignalBlocker quiet(LanguageComboBox);
    const auto& key = tintora::settings::CurrentLanguage;
    const QString stored =
        SettingsFile->readString(key.section, key.name, QString::fromLatin1(key.byDefault));

    // Clearing an editable box empties its edit too; the text stays until a row is selected.
    const QString shownText = LanguageComboBox->currentText();
    LanguageComboBox->clear();
    LanguageComboBox->setEditText(shownText);
    const QString prefix = LanguageComboBox->objectName() + QStringLiteral(".Items.");
    // Reads Items.0, Items.1 and so on up to the first missing or empty entry, so a gap in the
    // numbering hides the names after it.
    for (int n = 0;; ++n) {
        const QString name =
            LanguageFile->readString(SupportedLanguages, prefix + QString::number(n), QString());
        if (name.isEmpty())
            break;
        LanguageComboBox->addItem(name);
    }
    if (LanguageComboBox->count() > 0) {
        const int found =
            LanguageComboBox->findText(stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A stored name that is not in the list shows the first row, but the setting is not
        // rewritten and the pass below still runs with the stored name.
        LanguageComboBox->setCurrentIndex(found >= 0 ? found : 0);
    }
    UpdateInterfaceByLanguage(owner, stored);
}

void TTintoraFrame::UpdateInterfaceByLanguage(QObject*, const QString& language)
{
    const QString face = availableFace(
        LanguageFile->readString(language, QStringLiteral("Font.Name"), DefaultFontFace));
    const int memoSize =
        LanguageFile->readInteger(language, QStringLiteral("Font.Size"), DefaultMemoPointSize);

    // The file's text in language, else in English, else what the control shows now.
    const auto text = [&](const QString& key, const QString& current) {
        // The lookup is nested: the English result becomes the default of the second read. With a
        // key in neither section the control keeps its current text, which may come from the
        // language shown before.
        const QString english = LanguageFile->readString(English, key, current);
        return LanguageFile->readString(language, key, english);
    };

    // Collected before anything is changed; a container comes before the controls it holds.
    QList<QWidget*> controls;
    collectControls(this, controls);
    for (QWidget* w : controls) {
        const QString name = w->objectName();
        switch (kindOf(w)) {
        case Kind::Caption:
            // The face goes first because setCaptionOf measures the label with the font it has at
            // that moment.
            setFace(w, face);
            setCaptionOf(w, text(name + QStringLiteral(".Caption"), captionOf(w)));
            break;
        case Kind::LabeledEdit: {
            auto* edit = static_cast<TLabeledEdit*>(w);
            // Only the inner edit gets the face; the label beside it gets just its caption.
            setFace(edit->Edit, face);
            edit->setLabelCaption(
                text(name + QStringLiteral(".EditLabel.Caption"), edit->labelCaption()));
            break;
        }
        case Kind::RadioGroup: {
            auto* group = static_cast<TRadioGroup*>(w);
            setFace(group, face);
            group->setCaption(text(name + QStringLiteral(".Caption"), group->caption()));
            // The number of items is fixed by the control; further Items entries in the file are
            // not read.
            for (int i = 0; i < group->count(); ++i)
                group->setItemText(i, text(name + QStringLiteral(".Items.") + QString::number(i),
                                           group->itemText(i)));
            break;
        }
        case Kind::Memo: {
            auto* memo = static_cast<TMemo*>(w);
            // Memos are the one kind that also takes the file's font size. Sizes 1 to 72 are used
            // as given; 0 or 73 gives 8.
            QFont font = memo->font();
            font.setFamily(face);
            // A size that makes no sense is taken as the default rather than passed on.
            font.setPointSize(memoSize > 0 && memoSize <= 72 ? memoSize : DefaultMemoPointSize);
            memo->setFont(font);
            // Replaces everything the memo holds with one line. The fallback is empty rather than
            // the current text, so a missing entry leaves no text of the previous language behind.
            memo->setLines({text(name + QStringLiteral(".Lines.0"), QString())});
            break;
        }
        case Kind::LightView: {
            auto* view = static_cast<TLightView*>(w);
            setFace(view, face);
            // Each text has its own key, made of the view's name, a dot and the entry of TextKeys
            // at the same index as the enum value.
            for (int i = 0; i < TLightView::TextCount; ++i) {
                const auto which = static_cast<TLightView::Text>(i);
                view->setText(which,
                              text(name + QLatin1Char('.') + QLatin1String(TLightView::TextKeys[i]),
                                   view->text(which)));
            }
            break;
        }
        case Kind::Other:
            break;
        }
    }

    for (int i = 1; i <= MessageCount; ++i) {
        // A reference, so the assignment goes straight into the store. The fallback is the text
        // held now, the built-in one until a pass has replaced it; the English section is not
        // asked.
        QString& message = TintoraTexts::MessageText(i);
        message = LanguageFile->readString(language, QString::asprintf("Message%02d", i), message);
    }
    // Unlike the messages, this falls back to English and then to the built-in name, so the
    // previous language's document is not carried over.
    const QString englishHelp = LanguageFile->readString(English, QStringLiteral("HelpFileName"),
                                                         QString::fromLatin1(DefaultHelpFileName));
    TintoraTexts::HelpFileName() =
        LanguageFile->readString(language, QStringLiteral("HelpFileName"), englishHelp);
    // The lambda refers to locals of this method, so it may be used during the call but not kept.
    takeNightLightTexts(text);
    readAccessNames(text);
    // Sent last, so that listeners find the new texts in place.
    emit languageChanged();
}

void TTintoraFrame::LanguageComboBoxChange(QObject* sender)
{
    // While the user types, the selected item is the one the text names exactly, if any.
    int index = LanguageComboBox->currentIndex();
    const QString shown = LanguageComboBox->currentText();
    // The box is editable, so the current row can lag behind the typed text. With the row on
    // "English" and "Deutsch" typed, the row no longer matches and the search finds the item
    // "Deutsch"; a half-typed "Deu" finds none and gives -1.
    if (index < 0 || LanguageComboBox->itemText(index) != shown)
        index = LanguageComboBox->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
    const QString name = index >= 0 ? LanguageComboBox->itemText(index) : QString();
    // Without a matching item the name is empty, and it is saved and passed on like any other.
    saveSetting(tintora::settings::CurrentLanguage, name);
    UpdateInterfaceByLanguage(sender, name);
}
