// The updater program's question and where it sends the user.
#include "TUpdaterPrompt.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

// Drives the updater prompt through its real message boxes and checks the exit code, the box texts
// and the URLs passed to the opener. The interactive tests go through run(), which replaces the
// user with a timer and the browser with a callback that records the URL. The others call the URL
// and text builders directly, without opening a box.
class TestUpdater : public QObject
{
    Q_OBJECT

private:
    /// Runs the prompt answering its boxes with answers in turn; returns the exit code.
    int run(const QString& version, QList<QMessageBox::StandardButton> answers, bool opens,
            QStringList* shown, QList<QUrl>* opened)
    {
        // QPointer becomes null when its box is destroyed, so a later box allocated at the same
        // address still counts as new.
        QPointer<QMessageBox> seen;
        QTimer poll;
        // The prompt blocks in its modal box, so the clicks must come from a timer served by the
        // box's own event loop. Pass one answer per expected box, each naming a button that box
        // has.
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box == seen || answers.isEmpty())
                return;
            // Marked before the click, so a later tick cannot spend the next answer on the same
            // box.
            seen = box;
            *shown << box->text();
            box->button(answers.takeFirst())->click();
        });
        poll.start(10);
        return tintora::updater::runUpdaterPrompt(nullptr, version, [&](const QUrl& url) {
            *opened << url;
            return opens;
        });
    }

private slots:
    // Runs before every test function and data row, so an override set by one test cannot reach
    // the next.
    void init() { qunsetenv("TINTORA_UPDATE_BASE_URL"); }

    void thePageLiesOnTheUpdateServer()
    {
        QCOMPARE(tintora::updater::downloadPageUrl(),
                 QUrl(TINTORA_UPDATE_BASE_URL TINTORA_DOWNLOAD_PAGE_PATH));
        // The trailing slash must not be doubled when the path is appended.
        qputenv("TINTORA_UPDATE_BASE_URL", "http://127.0.0.1:8080/");
        QCOMPARE(tintora::updater::downloadPageUrl(),
                 QUrl("http://127.0.0.1:8080" TINTORA_DOWNLOAD_PAGE_PATH));
    }

    void yesOpensTheDownloadPage()
    {
        QStringList shown;
        QList<QUrl> opened;
        QCOMPARE(run("20150301", {QMessageBox::Yes}, true, &shown, &opened), 0);
        QCOMPARE(opened, QList<QUrl>{tintora::updater::downloadPageUrl()});
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().contains("(version 20150301)"), qPrintable(shown.first()));
    }

    void cancelOpensNothing()
    {
        QStringList shown;
        QList<QUrl> opened;
        QCOMPARE(run("20150301", {QMessageBox::Cancel}, true, &shown, &opened), 0);
        QVERIFY(opened.isEmpty());
        QCOMPARE(shown.size(), 1);
    }

    void withoutABrowserTheAddressIsShown()
    {
        QStringList shown;
        QList<QUrl> opened;
        // A failed open leads to a second box, hence the extra Ok, and exit code 1.
        QCOMPARE(run("20150301", {QMessageBox::Yes, QMessageBox::Ok}, false, &shown, &opened), 1);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(shown.size(), 2);
        QVERIFY2(shown.at(1).contains(tintora::updater::downloadPageUrl().toDisplayString()),
                 qPrintable(shown.at(1)));
    }

    void onlyADateNumberIsShownAsTheVersion_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("shown");
        QTest::addRow("date") << "20150301" << true;
        QTest::addRow("none") << "" << false;
        QTest::addRow("markup") << "<b>20150301</b>" << false;
        // Nine digits, one more than a date such as 20150301.
        QTest::addRow("too long") << "201503011" << false;
    }

    void onlyADateNumberIsShownAsTheVersion()
    {
        QFETCH(QString, argument);
        QFETCH(bool, shown);
        const QString text = tintora::updater::promptText(argument);
        QCOMPARE(text.contains("(version"), shown);
        // Every string contains the empty string, so the "none" row expects true here although no
        // version is shown.
        QCOMPARE(text.contains(argument), shown || argument.isEmpty());
    }
};

TINTORA_TEST_MAIN(TestUpdater, QApplication)
#include "tst_updater.moc"
