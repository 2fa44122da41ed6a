/*
 * Builds the form for the program-wide preferences and writes the choices back. The constructor
 * reads the stored values through QSettings and fills the rows in the order buttons, lists,
 * checks, API, links. Nothing is written while the form is being edited; store() first installs or
 * removes the autostart entry, then hands the list from chosenValues() to SettingsFile::write, and
 * puts the old entry back if that write fails. The keys read by the add methods and those written
 * by chosenValues() must agree, or a saved choice would not show again.
 */
#include "ui/settings/systemsettingsdialog.h"

#include "app/i18n.h"
#include "app/settingsfile.h"
#include "control/api/apitoken.h"
#include "control/updatecheck.h"
#include "platform/system/autostartentry.h"
#include "ui/settings/webupdates.h"
#include "video/gpupreference.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// Shown when no port is stored yet; it has to lie inside the range set in addApi().
constexpr int DefaultApiPort = 17840;

// QSettings() without arguments finds its store by the organisation and application names of the
// application object, so those must be set before the dialog is built.
QString setting(const char* key, const QString& fallback)
{
    return QSettings().value(QString::fromLatin1(key), fallback).toString();
}

// Selects the item whose data is the value, else the first.
void selectData(QComboBox* list, const QString& value)
{
    // findData gives -1 when no item carries the value, for instance a stored adapter that is
    // gone; the first item then takes its place and is what Save would write.
    const int index = list->findData(value);
    list->setCurrentIndex(index < 0 ? 0 : index);
}

// A key that was never stored reads as false, so the box starts unticked. The box has no parent
// until it is added to the form.
QCheckBox* storedCheck(const QString& text, const char* key)
{
    auto* box = new QCheckBox(text);
    box->setChecked(QSettings().value(QString::fromLatin1(key), false).toBool());
    return box;
}

// The adapters the GPU policy reports; a software rasteriser is listed, marked, but cannot be
// chosen, since the policy cannot select it.
void addAdapters(QComboBox* list)
{
    for (const QJsonValue& value : GpuPreference::adapters()) {
        const QJsonObject adapter = value.toObject();
        const QString name = adapter.value(QStringLiteral("name")).toString();
        if (!adapter.value(QStringLiteral("softwareAdapter")).toBool()) {
            // The index is kept as text because selectData() compares it with the string from the
            // settings: an adapter with index 1 carries "1", and a stored "1" finds it again.
            list->addItem(name, QString::number(adapter.value(QStringLiteral("index")).toInt()));
            continue;
        }
        // Added without data, so no stored index leads to it. The entry is disabled through the
        // model, since a combo box has no switch for a single entry.
        list->addItem(name + QStringLiteral(" (") + I18n::ui(QStringLiteral("Software-Rasterizer")) + QLatin1Char(')'));
        if (auto* model = qobject_cast<QStandardItemModel*>(list->model()))
            model->item(list->count() - 1)->setEnabled(false);
    }
}

// The button is also the context of the connection, so the action ends with it. Whatever the
// action captures by reference must outlive the button.
QPushButton* linkButton(const QString& text, const std::function<void()>& action)
{
    auto* button = new QPushButton(text);
    QObject::connect(button, &QPushButton::clicked, button, action);
    return button;
}

}

// storedLanguage is read before the body runs because addLists() selects the language by it. The
// button actions keep web by reference, so it must outlive the dialog.
SystemSettingsDialog::SystemSettingsDialog(QWidget* parent, WebUpdates& web)
    : QDialog(parent)
    , storedLanguage(setting("language", QStringLiteral("Deutsch")))
{
    setObjectName(QStringLiteral("SystemSettingsDialog"));
    setWindowTitle(I18n::ui(QStringLiteral("Systemeinstellungen")));
    resize(1020, 800);
    auto* form = new QFormLayout(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Save)->setText(I18n::ui(QStringLiteral("Speichern")));
    buttons->button(QDialogButtonBox::Cancel)->setText(I18n::ui(QStringLiteral("Abbrechen")));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Added before the other rows, so Save and Cancel stand at the top of the form.
    form->addRow(buttons);
    addLists(form);
    addChecks(form);
    addApi(form);
    addLinks(form, web);
}

void SystemSettingsDialog::addLists(QFormLayout* form)
{
    startupProject = new QComboBox;
    startupProject->setObjectName(QStringLiteral("StartupProjectMode"));
    startupProject->addItem(I18n::ui(QStringLiteral("Projektauswahl beim Start")), QStringLiteral("chooser"));
    startupProject->addItem(I18n::ui(QStringLiteral("Letztes Projekt automatisch öffnen")), QStringLiteral("last"));
    selectData(startupProject, setting("startupProjectMode", QStringLiteral("chooser")));
    form->addRow(I18n::ui(QStringLiteral("Projekt beim Programmstart")), startupProject);

    gpuAdapter = new QComboBox;
    gpuAdapter->setObjectName(QStringLiteral("GpuAdapter"));
    gpuAdapter->addItem(I18n::ui(QStringLiteral("Automatisch · Decoder/Renderer gemeinsam")), QStringLiteral("performance"));
    gpuAdapter->addItem(I18n::ui(QStringLiteral("System / Qt Standard")), QStringLiteral("default"));
    // The adapters must be in the list before the stored value is looked up; otherwise a stored
    // index would fall back to the first item.
    addAdapters(gpuAdapter);
    selectData(gpuAdapter, setting("gpuAdapter", QStringLiteral("performance")));
    form->addRow(I18n::ui(QStringLiteral("Render-GPU (nach Neustart)")), gpuAdapter);

    language = new QComboBox;
    language->setObjectName(QStringLiteral("Language"));
    // These names do not go through the text catalog, since the visible text is itself the stored
    // value.
    language->addItems({ QStringLiteral("Deutsch"), QStringLiteral("English") });
    // An unknown stored name gives -1, which becomes 0 and so selects Deutsch.
    language->setCurrentIndex(std::max(0, language->findText(storedLanguage)));
    form->addRow(I18n::ui(QStringLiteral("Sprache")), language);
}

void SystemSettingsDialog::addChecks(QFormLayout* form)
{
    startup = storedCheck(I18n::ui(QStringLiteral("Mit Windows starten")), "startup");
    startup->setObjectName(QStringLiteral("StartWithSystem"));
    tray = storedCheck(I18n::ui(QStringLiteral("Beim Schliessen im Infobereich weiterlaufen")), "tray");
    tray->setObjectName(QStringLiteral("KeepInTray"));
    updates = storedCheck(I18n::ui(QStringLiteral("Beim Start auf Updates prüfen")), "updates");
    updates->setObjectName(QStringLiteral("CheckUpdatesAtStart"));
    for (QCheckBox* box : { startup, tray, updates })
        form->addRow(box);
}

void SystemSettingsDialog::addApi(QFormLayout* form)
{
    apiEnabled = storedCheck(QStringLiteral("REST API / Companion"), "apiEnabled");
    apiEnabled->setObjectName(QStringLiteral("ApiEnabled"));
    apiLan = storedCheck(I18n::ui(QStringLiteral("LAN-API erlauben (nur vertrauenswürdiges Netzwerk)")), "apiLan");
    apiLan->setObjectName(QStringLiteral("ApiLan"));
    form->addRow(apiEnabled);
    form->addRow(apiLan);
    apiPort = new QSpinBox;
    apiPort->setObjectName(QStringLiteral("ApiPort"));
    // The range goes first: a new spin box ends at 99 and would cut 17840 down to that. A stored
    // port outside the range is clamped, so 80 shows as 1024.
    apiPort->setRange(1024, 65535);
    apiPort->setValue(QSettings().value(QStringLiteral("apiPort"), DefaultApiPort).toInt());
    form->addRow(I18n::ui(QStringLiteral("API-Port (nach Neustart)")), apiPort);
    form->addRow(I18n::ui(QStringLiteral("API-Zugriffstoken")), makeTokenRow());
}

// The token stays masked until the operator asks to see it; copying needs no showing.
QWidget* SystemSettingsDialog::makeTokenRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Holds the token as it was stored when the dialog was built. It is for display only:
    // chosenValues() does not read this field.
    token = new QLineEdit(setting("apiToken", QString()));
    token->setObjectName(QStringLiteral("ApiToken"));
    token->setReadOnly(true);
    token->setEchoMode(QLineEdit::Password);
    token->setMinimumWidth(700);
    auto* show = new QPushButton(I18n::ui(QStringLiteral("Anzeigen")));
    show->setObjectName(QStringLiteral("ShowApiToken"));
    show->setCheckable(true);
    connect(show, &QPushButton::toggled, token,
            [this](bool shown) { token->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    auto* copy = new QPushButton(I18n::ui(QStringLiteral("Kopieren")));
    copy->setObjectName(QStringLiteral("CopyApiToken"));
    // text() gives the real content in either echo mode, whereas the field's own copy command does
    // nothing while it is masked.
    connect(copy, &QPushButton::clicked, token, [this] { QGuiApplication::clipboard()->setText(token->text()); });
    layout->addWidget(token, 1);
    layout->addWidget(show);
    layout->addWidget(copy);
    return row;
}

void SystemSettingsDialog::addLinks(QFormLayout* form, WebUpdates& web)
{
    const QUrl companion = UpdateCheck::siteUrl(QString::fromLatin1(UpdateCheck::CompanionPath));
    // Both arguments go into one arg() call: an encoded address can hold %2F, and a second call
    // would take its %2 for the place-holder. Escaping keeps characters such as & or quotes from
    // breaking the markup.
    auto* link = new QLabel(QStringLiteral("<a style=\"color:#65dce8\" href=\"%1\">%2</a>")
                                .arg(companion.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                     I18n::ui(QStringLiteral("Bitfocus Companion Modul")).toHtmlEscaped()));
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    form->addRow(link);

    auto* row = new QHBoxLayout;
    QPushButton* check = linkButton(I18n::ui(QStringLiteral("Auf Updates prüfen")), [&web] { web.check(false); });
    check->setObjectName(QStringLiteral("CheckForUpdate"));
    row->addWidget(check);
    row->addWidget(linkButton(I18n::ui(QStringLiteral("Versionsarchiv")), [] {
        QDesktopServices::openUrl(UpdateCheck::siteUrl(QString::fromLatin1(UpdateCheck::ArchivePath)));
    }));
    form->addRow(row);

    auto* support = new QGroupBox(I18n::ui(QStringLiteral("Projektsupport")));
    auto* column = new QVBoxLayout(support);
    auto* text = new QLabel(I18n::ui(QStringLiteral(
        "Unterstütze meine Projekte\n\nWenn du meine Projekte nützlich findest, kannst du ihre Weiterentwicklung finanziell "
        "unterstützen und dazu beitragen, dass diese Skripte und Tools weiterhin für alle kostenlos verfügbar bleiben.\n\n"
        "Jede Unterstützung ist freiwillig und wird sehr geschätzt.")));
    text->setObjectName(QStringLiteral("SupportText"));
    text->setWordWrap(true);
    text->setMinimumHeight(150);
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    column->addWidget(text);
    column->addWidget(linkButton(I18n::ui(QStringLiteral("Meine Projekte unterstützen")), [&web] { web.openSupportLink(); }));
    form->addRow(support);
}

QList<QPair<QString, QVariant>> SystemSettingsDialog::chosenValues() const
{
    // The first two lists yield their item data, which does not depend on the interface language.
    // Each key is the one the matching widget was filled from.
    QList<QPair<QString, QVariant>> values{
        { QStringLiteral("gpuAdapter"), gpuAdapter->currentData().toString() },
        { QStringLiteral("startupProjectMode"), startupProject->currentData().toString() },
        { QStringLiteral("language"), language->currentText() },
        { QStringLiteral("startup"), startup->isChecked() },
        { QStringLiteral("tray"), tray->isChecked() },
        { QStringLiteral("updates"), updates->isChecked() },
        { QStringLiteral("apiEnabled"), apiEnabled->isChecked() },
        { QStringLiteral("apiLan"), apiLan->isChecked() },
        { QStringLiteral("apiPort"), apiPort->value() },
    };
    // The API is never open to the network without a token.
    if (apiLan->isChecked() && setting("apiToken", QString()).isEmpty())
        values.append({ QStringLiteral("apiToken"), ApiToken::generate() });
    return values;
}

namespace {

// Called on Save whether or not the box was changed; a ticked box installs the entry for the
// program that is running now.
bool setAutostart(bool on, QString* error)
{
    return on ? AutostartEntry::install(AutostartEntry::runningProgram(), error) : AutostartEntry::remove(error);
}

// The autostart entry as it was before Save, byte for byte: an entry written by another
// installation of the program (another path) is put back as it was, not rewritten for this one.
class EntryBefore
{
public:
    // The entry is read at construction, so the object must be made before anything touches the
    // file. With no entry there, existed stays false.
    EntryBefore()
    {
        QFile entry(AutostartEntry::path());
        existed = entry.open(QIODevice::ReadOnly);
        if (existed)
            bytes = entry.readAll();
    }

    void restore() const
    {
        if (!existed) {
            // The caller's error text already holds the reason of the failed settings write; a
            // throwaway string keeps remove() from replacing it.
            QString ignored;
            AutostartEntry::remove(&ignored);
            return;
        }
        // QSaveFile writes to a temporary file and replaces the entry only on commit(), so a short
        // write leaves no half-written entry behind.
        QSaveFile entry(AutostartEntry::path());
        if (entry.open(QIODevice::WriteOnly) && entry.write(bytes) == bytes.size())
            entry.commit();
    }

private:
    bool existed = false;
    QByteArray bytes;
};

}

// The autostart entry first: when either write fails, both stay as they were.
bool SystemSettingsDialog::store(QString* error)
{
    // Must stay ahead of setAutostart(), which changes the file this reads.
    const EntryBefore entryBefore;
    // On failure the settings have not been touched yet, and error comes from the autostart step.
    if (!setAutostart(startup->isChecked(), error))
        return false;
    if (SettingsFile::write(chosenValues(), error))
        return true;
    entryBefore.restore();
    return false;
}

bool SystemSettingsDialog::languageChanged() const
{
    // Compares with the value read in the constructor, not with the settings, so the answer stays
    // the same after store() has written the new language.
    return language->currentText() != storedLanguage;
}
