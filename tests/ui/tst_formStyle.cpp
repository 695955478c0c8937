// Tests of the named window style and of the greeting splash.
#include "TStyleManager.h"
#include "TTLXGreetingForm.h"
#include "TestEnv.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

namespace {

// Counts the style changes a widget goes through.
class StyleChangeCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An application-wide palette change reaches widgets as PaletteChange, so counting
        // StyleChange alone would miss a restyle that only sets colours.
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
            ++count;
        // The base class returns false, so the watched widget still gets its event.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Qt Test runs the slots in the order they are declared. The first one expects no style in force,
// so it must stay ahead of the one that sets a style and leaves it set.
class FormStyleTest : public QObject
{
    Q_OBJECT

private slots:
    void unknownStyleIsReported()
    {
        QString text;
        QMessageBox::StandardButtons buttons;
        // The message box is modal and holds up the call below until it is closed, so the timer
        // has to be armed first. It fires inside the box's own event loop.
        QTimer::singleShot(50, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                buttons = box->standardButtons();
                // The click ends the modal loop and lets TrySetStyle return; text and buttons are
                // read before it, while the box is still open.
                box->buttons().first()->click();
            }
        });
        QVERIFY(!TStyleManager::TrySetStyle(QStringLiteral("Varnell TLY"), true));
        QCOMPARE(text, QStringLiteral("Style 'Varnell TLY' not found"));
        QCOMPARE(buttons, QMessageBox::Close);
        QCOMPARE(TStyleManager::ActiveStyleName(), QString());
        QVERIFY(qApp->styleSheet().isEmpty());

        // Without the dialog nothing is shown.
        QVERIFY(!TStyleManager::TrySetStyle(QStringLiteral("nothing"), false));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void styleByNameWithoutRegardToCase()
    {
        QCOMPARE(TStyleManager::StyleNames(), QStringList{"Varnell TLX"});
        QLabel label(QStringLiteral("text"));
        label.show();

        QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("vARNELL tlx"), true));
        // The name reported is spelled as in StyleNames(), not as the caller typed it.
        QCOMPARE(TStyleManager::ActiveStyleName(), QStringLiteral("Varnell TLX"));
        QVERIFY(!qApp->styleSheet().isEmpty());

        // Every role the palette file names is in force.
        QFile file(QStringLiteral(":/styles/varnell-tlx.palette"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A line "Window=#102030" gives "Window" and "#102030". Lines of another shape are skipped
        // without an error, and the trailing \s* lets a carriage return pass.
        const QRegularExpression line(QStringLiteral("^(\\w+)=(#[0-9a-fA-F]{6})\\s*$"),
                                      QRegularExpression::MultilineOption);
        int roles = 0;
        for (auto it = line.globalMatch(QString::fromUtf8(file.readAll())); it.hasNext(); ++roles) {
            const auto match = it.next();
            bool ok = false;
            // The palette file uses Qt's own enum key names; an unknown one clears ok and stops
            // the test before the value is cast to a role.
            const int role = QMetaEnum::fromType<QPalette::ColorRole>().keyToValue(
                match.captured(1).toLatin1().constData(), &ok);
            QVERIFY2(ok, qPrintable(match.captured(1)));
            QCOMPARE(QApplication::palette().color(QPalette::Active,
                                                   static_cast<QPalette::ColorRole>(role)),
                     QColor(match.captured(2)));
        }
        // If no line matched, the loop above would compare nothing and still pass; the minimum
        // rules that out.
        QVERIFY(roles >= 8);

        // The auto loop asks again at every turn: no widget may be restyled for that.
        StyleChangeCounter counter;
        // Installed only after the first switch, so just the repeated requests are counted.
        label.installEventFilter(&counter);
        const QString sheet = qApp->styleSheet();
        for (int turn = 0; turn < 3; ++turn)
            QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("Varnell TLX"), true));
        // Delivers events still queued, so that a delayed restyle is counted too.
        QCoreApplication::processEvents();
        QCOMPARE(counter.count, 0);
        QCOMPARE(qApp->styleSheet(), sheet);

        // A failed request leaves the style in force.
        QVERIFY(!TStyleManager::TrySetStyle(QStringLiteral("Other"), false));
        QCOMPARE(TStyleManager::ActiveStyleName(), QStringLiteral("Varnell TLX"));
        QCOMPARE(qApp->styleSheet(), sheet);
    }

    void greetingSplash()
    {
        {
            TTLXGreetingForm splash;
            QCOMPARE(TLXGreetingForm, &splash);
            QCOMPARE(splash.size(), QSize(990, 712));
            QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
            QVERIFY(splash.testAttribute(Qt::WA_TranslucentBackground));
            // windowOpacity() is a fraction from 0 to 1; 200 of 255 is about 0.78.
            QCOMPARE(qRound(splash.windowOpacity() * 255), 200);

            const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
            QVERIFY(splash.x() >= desk.left() && splash.y() >= desk.top());
            // On a smaller desktop the form can't be centred and still keep its top left corner
            // visible, so only the corner is checked there. The pixel of tolerance covers integer
            // rounding: a width of 990 from x = 0 has its centre at 494, not 494.5.
            if (desk.width() >= 990 && desk.height() >= 712)
                QVERIFY(qAbs(splash.geometry().center().x() - desk.center().x()) <= 1 &&
                        qAbs(splash.geometry().center().y() - desk.center().y()) <= 1);

            // The picture has transparent surroundings and no pixel of the key colour survives.
            const QImage picture =
                splash.picture().toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);
            // The middle of the 990 x 712 picture.
            QVERIFY(qAlpha(picture.pixel(495, 356)) > 0);
            // The mask drops alpha, so pixels are matched by colour alone; the key colour may
            // remain only where it is fully transparent.
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    if ((picture.pixel(x, y) & RGB_MASK) ==
                        (TTLXGreetingForm::TransparentColorValue & RGB_MASK))
                        QCOMPARE(qAlpha(picture.pixel(x, y)), 0);

            splash.showAndPaint();
            QVERIFY(splash.isVisible());
        }
        // The inner block has destroyed the splash, and the global pointer must not outlive it.
        QCOMPARE(TLXGreetingForm, nullptr);
    }
};

TINTORA_TEST_MAIN(FormStyleTest, QApplication)
#include "tst_formStyle.moc"
