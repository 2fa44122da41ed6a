// Interface language: catalog lookups in both languages, the order in which the language is
// decided, and the Qt base translation that follows it.

#include "app/i18n.h"
#include "selfcheck/selfcheckharness.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTranslator>

#include <memory>

// Checks which language the interface ends up in and what text each catalog lookup then gives.
// Three sources can decide the language: the testLanguage and uiLanguage properties of the
// application and the stored language setting. setLanguage writes all three at once, so a test
// states its whole starting point in one call, and cleanup clears them again afterwards. The
// table-driven lookup tests share their columns and their comparison through two helpers.
// initTestCase has to come first, since the settings written here are meant for the isolated store
// it sets up.
class I18nTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void lookupFollowsLanguage_data();
    void lookupFollowsLanguage();
    void languageOrder_data();
    void languageOrder();
    void textChoosesLiteral();
    void platformWording_data();
    void platformWording();
    void noRowSpeaksOfAnotherPlatform();
    void qtTranslationFollowsLanguage();

private:
    void setLanguage(const QVariant& test, const QVariant& ui, const QVariant& setting);
    static void addLookupColumns();
    void compareLookups();
    // Created in initTestCase and held until the test object goes, so it outlives every QSettings
    // write made by setLanguage, the last cleanup included.
    std::unique_ptr<SelfCheck::IsolatedSettings> settings;
};

void I18nTest::initTestCase()
{
    settings = std::make_unique<SelfCheck::IsolatedSettings>(QStringLiteral("LumorinI18nTest"));
    QVERIFY(!I18n::catalog().isEmpty());
}

// A table of texts with what each shows in German and in English.
void I18nTest::addLookupColumns()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("german");
    QTest::addColumn<QString>("english");
}

// The current row's text looked up in each language.
void I18nTest::compareLookups()
{
    QFETCH(QString, text);
    QFETCH(QString, german);
    QFETCH(QString, english);

    setLanguage(QStringLiteral("Deutsch"), {}, {});
    QCOMPARE(I18n::ui(text), german);
    setLanguage(QStringLiteral("English"), {}, {});
    QCOMPARE(I18n::ui(text), english);
}

// Qt Test calls this after every test function and data row, also after a failed one. The
// properties live on the application object, so without this a language would carry over into the
// next test.
void I18nTest::cleanup()
{
    setLanguage({}, {}, {});
}

// An invalid QVariant means unset here. For a dynamic property setProperty then removes it, but
// QSettings would keep an entry under the key, so that case calls remove. A valid QVariant holding
// an empty string is different: it stays set and takes part in the decision.
void I18nTest::setLanguage(const QVariant& test, const QVariant& ui, const QVariant& setting)
{
    qApp->setProperty("testLanguage", test);
    qApp->setProperty("uiLanguage", ui);
    QSettings store;
    if (setting.isValid())
        store.setValue(QStringLiteral("language"), setting);
    else
        store.remove(QStringLiteral("language"));
}

void I18nTest::lookupFollowsLanguage_data()
{
    addLookupColumns();

    QTest::newRow("German key") << "Kein Video" << "Kein Video" << "No video";
    // The lookup key may be the English text too, so the German result is not simply the argument
    // handed back.
    QTest::newRow("English key") << "Media (" << "Medien (" << "Media (";
    QTest::newRow("English literal of an error") << "Media loading timed out"
                                                 << "Zeitüberschreitung beim Laden der Medien" << "Media loading timed out";
    QTest::newRow("English literal of a label") << "Screen / Output" << "Screen / Ausgang" << "Screen / Output";
    QTest::newRow("command word source") << "stop" << "Stopp" << "Stop";
    QTest::newRow("end action source") << "Play Next" << "Nächsten Cue starten" << "Play next";
    // A superseded wording is still a key and leads to the current text, in German as well: Verzug
    // ms shows Verzögerung ms.
    QTest::newRow("older German wording") << "Verzug ms" << "Verzögerung ms" << "Delay ms";
    QTest::newRow("older mixed wording") << "Delay: Sekunden ab Markerzeitpunkt. Ende: Hold / Reset / Restore."
                                         << "Verzögerung: Sekunden ab Markerzeitpunkt. Ende: Halten / Rücksetzen / vorheriger Wert."
                                         << "Delay: seconds after the marker. End action: Hold / Reset / Restore.";
    // Two rows share this English text. Looked up by it, the later row answers with Ende; the
    // earlier one is still reached by its own German key, as the Endaktion row below shows.
    QTest::newRow("shared English, later row wins") << "End action" << "Ende" << "End action";
    QTest::newRow("shared English, other pair") << "DMX markers" << "DMX Marker" << "DMX markers";
    QTest::newRow("earlier row keeps its German key") << "Endaktion" << "Endaktion" << "End action";
    QTest::newRow("trailing space is part of the key") << "Nicht verfügbar: " << "Nicht verfügbar: " << "Unavailable: ";
    // One space short of the key above, so nothing matches and the text comes back unchanged in
    // both languages.
    QTest::newRow("without the trailing space") << "Nicht verfügbar:" << "Nicht verfügbar:" << "Nicht verfügbar:";
    QTest::newRow("leading space") << " · Analyse …" << " · Analyse …" << " · Analysing …";
    // Lookup has to come before arg() fills in the values; a finished text such as "Zeile 3: ..."
    // is no longer the key.
    QTest::newRow("placeholders looked up whole") << "Zeile %1: %2" << "Zeile %1: %2" << "Row %1: %2";
    QTest::newRow("letter case matters") << "kein video" << "kein video" << "kein video";
    QTest::newRow("outside the catalog") << "Abgebrochen" << "Abgebrochen" << "Abgebrochen";
    QTest::newRow("empty text") << "" << "" << "";
    QTest::newRow("template read error") << "Template nicht lesbar" << "Template nicht lesbar" << "Could not read template";
}

void I18nTest::lookupFollowsLanguage()
{
    compareLookups();
}

void I18nTest::languageOrder_data()
{
    QTest::addColumn<QVariant>("test");
    QTest::addColumn<QVariant>("ui");
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<bool>("english");

    const QVariant unset;
    const QVariant de = QStringLiteral("Deutsch");
    const QVariant en = QStringLiteral("English");
    QTest::newRow("nothing set means German") << unset << unset << unset << false;
    QTest::newRow("setting English") << unset << unset << en << true;
    QTest::newRow("setting in lower case") << unset << unset << QVariant(QStringLiteral("english")) << false;
    QTest::newRow("start-up language beats setting") << unset << de << en << false;
    QTest::newRow("start-up language English") << unset << en << de << true;
    QTest::newRow("test language beats start-up language") << en << de << de << true;
    QTest::newRow("test language German beats English") << de << en << en << false;
    // The highest source that is set decides, even with a value that is not exactly English. Here
    // english counts as German and does not fall through to the two English values ranked below
    // it.
    QTest::newRow("test language in lower case is German") << QVariant(QStringLiteral("english")) << en << en << false;
    QTest::newRow("empty test language is German") << QVariant(QString()) << en << en << false;
}

void I18nTest::languageOrder()
{
    QFETCH(QVariant, test);
    QFETCH(QVariant, ui);
    QFETCH(QVariant, setting);
    QFETCH(bool, english);

    setLanguage(test, ui, setting);
    QCOMPARE(I18n::english(), english);
    QCOMPARE(I18n::ui(QStringLiteral("Kein Video")), english ? QStringLiteral("No video") : QStringLiteral("Kein Video"));
}

void I18nTest::textChoosesLiteral()
{
    setLanguage(QStringLiteral("Deutsch"), {}, {});
    QCOMPARE(text("Lautstärke", "Level"), QStringLiteral("Lautstärke"));
    setLanguage(QStringLiteral("English"), {}, {});
    QCOMPARE(text("Lautstärke", "Level"), QStringLiteral("Level"));
}

// Rows that state a fact of the platform read as this platform's fact, whichever of the row's
// texts is looked up; the rows around them are left alone.
void I18nTest::platformWording_data()
{
    addLookupColumns();

    // Even in German the key and the shown text differ, because the platform's wording takes the
    // place of both texts of the row.
    QTest::newRow("by German key") << "Mit Windows starten" << "Beim Anmelden starten" << "Run at login";
    QTest::newRow("by English key") << "Run on startup" << "Beim Anmelden starten" << "Run at login";
    QTest::newRow("MIDI system") << "MIDI ist in diesem Build nur unter Windows verfügbar"
                                 << "MIDI braucht in diesem Build den ALSA-Sequencer (/dev/snd/seq)"
                                 << "MIDI needs the ALSA sequencer (/dev/snd/seq) in this build";
    QTest::newRow("short monitor hint") << "Monitor: current Windows desktop mode; resolution is not changed automatically. 8K is experimental."
                                        << "Monitor: aktueller Modus der Desktop-Sitzung; keine automatische Änderung der Auflösung. 8K ist experimentell."
                                        << "Monitor: current mode of the desktop session; resolution is not changed automatically. 8K is experimental.";
    QTest::newRow("neighbouring row unchanged") << "MIDI-Eingang nicht verfügbar" << "MIDI-Eingang nicht verfügbar"
                                                << "MIDI input unavailable";
}

void I18nTest::platformWording()
{
    compareLookups();
}

// Every catalog row, in both languages: none shown on this platform names another one's
// displays, ports or drives.
void I18nTest::noRowSpeaksOfAnotherPlatform()
{
    const QStringList foreign{ QStringLiteral("Windows"), QStringLiteral("Laufwerk"), QStringLiteral("COM-Port") };
    int platformRows = 0;
    for (const I18n::Wording& row : I18n::catalog()) {
        bool named = false;
        for (const QString& word : foreign)
            named = named || row.german.contains(word) || row.english.contains(word);
        // Counts rows by their stored wording, before any lookup, and each row at most once
        // however many of the words it holds.
        platformRows += named ? 1 : 0;
        for (const QString& language : { QStringLiteral("Deutsch"), QStringLiteral("English") }) {
            setLanguage(language, {}, {});
            const QString shown = I18n::ui(row.german);
            for (const QString& word : foreign)
                QVERIFY2(!shown.contains(word), qPrintable(shown));
        }
    }
    // The check above has rows to judge: the catalog does hold such texts.
    QVERIFY(platformRows > 0);
}

namespace {

// The box is built anew on each call, so the button takes its text from the translators installed
// at that moment. It is never shown.
QString saveButtonText()
{
    QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Save)->text();
}

// Finds translators by object name among the application's children, so one with another name or
// parent would not be counted.
int germanTranslators()
{
    return int(qApp->findChildren<QTranslator*>(QStringLiteral("LumorinQtGerman")).size());
}

}

void I18nTest::qtTranslationFollowsLanguage()
{
    setLanguage(QStringLiteral("Deutsch"), {}, {});
    I18n::applyQtLanguage();
    // The second call in a row must not add a second translator.
    I18n::applyQtLanguage();
    QCOMPARE(germanTranslators(), 1);
    QVERIFY(!qApp->findChild<QTranslator*>(QStringLiteral("LumorinQtGerman"))->isEmpty());
    QVERIFY2(saveButtonText().contains(QStringLiteral("Speichern")), qPrintable(saveButtonText()));

    setLanguage(QStringLiteral("English"), {}, {});
    I18n::applyQtLanguage();
    // The translator object stays while English is in force; only its effect is gone, which the
    // button text shows.
    QCOMPARE(germanTranslators(), 1);
    QVERIFY2(saveButtonText().contains(QStringLiteral("Save")), qPrintable(saveButtonText()));

    setLanguage(QStringLiteral("Deutsch"), {}, {});
    I18n::applyQtLanguage();
    QCOMPARE(germanTranslators(), 1);
    QVERIFY2(saveButtonText().contains(QStringLiteral("Speichern")), qPrintable(saveButtonText()));
}

// Needs the full QApplication, because the dialog button box is a widget.
QTEST_MAIN(I18nTest)
#include "i18n_test.moc"
