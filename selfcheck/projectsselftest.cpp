/*
 * Runs a fixed chain of checks on one engine and one temporary folder and stops at the first
 * nonzero code. State flows forward: settings are redirected before anything here reads them, a
 * template written from a separate fixture engine later becomes the favourite in the window's
 * dialog, and a blank project made in between clears the engine so that the dialog's effect shows.
 * Modal dialogs block their caller, so a timer is armed before each such call, acts from inside
 * the dialog's event loop and leaves its finding in a shared result. The deletion check counts on
 * an engine without cues.
 */
#include "selfcheck/projectsselftest.h"

#include "app/i18n.h"
#include "app/projectpaths.h"
#include "app/projecttemplate.h"
#include "engine/engine.h"
#include "ui/shell/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>

namespace {

// How long after the call that opens a modal dialog a probe looks at it.
constexpr int ProbeDelayMs = 150;
// Each wait of the socket half of the lock test.
constexpr int SocketWaitMs = 1000;

// The dialog probes leave their failure code here; the step after the dialog call returns it.
// Shared with the probe, which may fire after the step gave up on its dialog.
struct ProbeResult
{
    // Stays 0 when the probe found nothing wrong and also when it has not fired, so the callers
    // look at the dialog call's own result as well where it has one.
    int code = 0;
};
using Probe = std::shared_ptr<ProbeResult>;

// Acts on whatever modal dialog is up when the probe fires, as an operator would.
void probeModal(const std::function<void(QWidget*)>& act)
{
    // The delay starts here, so a probe is armed before the call that opens the dialog. The action
    // is held by value and outlives this function; it receives null when no modal widget is up.
    QTimer::singleShot(ProbeDelayMs, Qt::PreciseTimer, [act] { act(QApplication::activeModalWidget()); });
}

// Reads the data behind the selected entry, not its label. The marker for a lost combo box is
// neither a template path nor empty, so it fails both the favourite and the blank comparison.
QString templateChoice(QDialog* dialog)
{
    auto* choice = dialog->findChild<QComboBox*>(QStringLiteral("TemplateChoice"));
    return choice ? choice->currentData().toString() : QStringLiteral("<missing>");
}

void probeNewProjectFromTemplate(const Probe& result, const QString& templatePath)
{
    probeModal([result, templatePath](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog) {
            result->code = 97;
            return;
        }
        // A wrong preselection is noted, yet the dialog is still filled in and accepted: leaving
        // here would keep the blocked createProject() waiting.
        if (templateChoice(dialog) != templatePath)
            result->code = 98;
        dialog->grab().save(QStringLiteral("new-project-check.png"));
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("NewProjectName")))
            name->setText(QStringLiteral("Template Show"));
        dialog->accept();
    });
}

// Blank is an entry whose data is empty. Rejecting makes the expected outcome of createProject()
// false, the opposite of the favourite probe.
void probeNewProjectBlank(const Probe& result)
{
    probeModal([result](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog) {
            result->code = 100;
            return;
        }
        if (!dialog->findChild<QComboBox*>(QStringLiteral("TemplateChoice")) || !templateChoice(dialog).isEmpty())
            result->code = 101;
        dialog->reject();
    });
}

void probeStartDialog(const Probe& result)
{
    probeModal([result](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog) {
            result->code = 103;
            return;
        }
        dialog->grab().save(QStringLiteral("recent-projects-check.png"));
        dialog->reject();
    });
}

// Has no result of its own: the caller judges the answer by the number of cues left afterwards.
void probeQuestion(QMessageBox::StandardButton answer)
{
    probeModal([answer](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (QAbstractButton* button = box ? box->button(answer) : nullptr)
            button->click();
    });
}

// The fixture show whose template the check writes: values that must reach a template and
// some (a cue, a media path, the API token) that must never.
void fillFixture(Engine& fixture)
{
    // Differs from the 0 of a blank project, so finding -9 later shows that the template was
    // applied.
    fixture.defaults.insert(QStringLiteral("gainDb"), -9);
    fixture.project.insert(QStringLiteral("dmxIO"), QJsonObject{ { QStringLiteral("inputEnabled"), true },
                                                                 { QStringLiteral("inputUniverse"), 100 },
                                                                 { QStringLiteral("outputEnabled"), true },
                                                                 { QStringLiteral("sacnTarget"), QStringLiteral("127.0.0.2") } });
    fixture.project.insert(QStringLiteral("outputs"), QJsonArray{ QJsonObject{ { QStringLiteral("id"), QStringLiteral("screen") },
                                                                               { QStringLiteral("name"), QStringLiteral("Test Screen") },
                                                                               { QStringLiteral("kind"), QStringLiteral("Monitor") } } });
    fixture.project.insert(QStringLiteral("apiToken"), QStringLiteral("byzl-vib-wpotod"));
    // Goes straight into the array instead of through addMedia(), so no such sound file has to
    // exist.
    fixture.cues.append(QJsonObject{ { QStringLiteral("mediaPath"), QStringLiteral("private.wav") } });
}

// Every default settings object of the rest of the run reads and writes an INI file in T.
void isolateSettings(const QTemporaryDir& folder)
{
    // A QSettings object takes its format, path and application name when it is constructed. This
    // therefore has to run before the first one is made; an object already open would stay with
    // its old file.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    QCoreApplication::setApplicationName(QStringLiteral("LumorinProjectTest"));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Steps 3 to 8: the template written from the fixture and read back into the run's engine.
int checkTemplate(const QTemporaryDir& folder, Engine& engine, const QString& templatePath)
{
    // A separate engine supplies the values, so whatever the run's engine shows afterwards can
    // have come only through the template file.
    Engine fixture;
    fillFixture(fixture);
    if (!QDir().mkpath(QFileInfo(templatePath).absolutePath()) || !writeProjectTemplate(templatePath, fixture, nullptr))
        return 91;
    // The template is already written, by its full path. Now the explicit template folder is
    // cleared and the folder holding the file is declared the older one, so the lookup has to
    // place new folders under Documents and still list this file from where it lies.
    qApp->setProperty("userDataDirectory", folder.filePath(QStringLiteral("Documents")));
    qApp->setProperty("templateDirectory", QVariant());
    qApp->setProperty("legacyTemplateDirectory", QFileInfo(templatePath).absolutePath());
    const QString documents = folder.filePath(QStringLiteral("Documents"));
    if (!projectDirectory().startsWith(documents) || !templateDirectory().startsWith(documents)
        || !projectTemplates().contains(templatePath) || !QFileInfo(templatePath).isFile())
        return 112;
    const QByteArray written = fileBytes(templatePath);
    // Searching the raw bytes catches the key and the media path at whatever depth they are
    // stored.
    if (written.contains("apiToken") || written.contains("private.wav"))
        return 92;
    QJsonObject read;
    if (!readProjectTemplate(templatePath, &read, nullptr))
        return 93;
    engine.newProject(read);
    // The dmxIO object is compared whole, so a single lost or changed entry fails. The cue list
    // must be empty although the fixture had one cue.
    if (engine.project.value(QStringLiteral("dmxIO")).toObject() != fixture.project.value(QStringLiteral("dmxIO")).toObject()
        || engine.defaults.value(QStringLiteral("gainDb")).toInt() != -9 || !engine.cues.isEmpty()
        || engine.project.value(QStringLiteral("outputs")).toArray().size() != 1)
        return 94;
    return 0;
}

// Steps 9 and 10: the recent list keeps each project once, newest first; a blank project
// carries nothing over.
int checkRecentAndBlank(const QTemporaryDir& folder, Engine& engine)
{
    const QString a = folder.filePath(QStringLiteral("A.lumorin"));
    const QString b = folder.filePath(QStringLiteral("B.lumorin"));
    engine.save(a);
    engine.save(b);
    rememberProject(a);
    rememberProject(b);
    // Remembering A, B and A again must give the list A, B: the repeat moves A to the front and
    // adds no third entry.
    rememberProject(a);
    if (QSettings().value(QStringLiteral("recentProjects")).toStringList() != QStringList{ a, b })
        return 95;
    engine.newProject(QJsonObject());
    // The engine still held -9 and one output from the template, so this shows that both were
    // reset. A missing gainDb also reads as 0 and passes.
    if (engine.defaults.value(QStringLiteral("gainDb")).toDouble() != 0 || !engine.project.value(QStringLiteral("outputs")).toArray().isEmpty())
        return 96;
    return 0;
}

// Steps 11 to 13: the window's new-project dialog with and without a favourite, and the start
// dialog.
int checkDialogs(Window& window, Engine& engine, const QString& templatePath)
{
    QSettings settings;
    // QSettings objects on the same file within one process share their values at once, so no sync
    // is needed between these writes and later reads.
    settings.setValue(QStringLiteral("projectTemplates"), QStringList{ templatePath });
    settings.setValue(QStringLiteral("favoriteTemplate"), templatePath);
    const Probe probe = std::make_shared<ProbeResult>();
    probeNewProjectFromTemplate(probe, templatePath);
    // The probe's code says more than a plain refusal and goes first; 99 stands for a project that
    // was not created although the probe was content.
    if (!window.createProject())
        return probe->code ? probe->code : 99;
    if (probe->code)
        return probe->code;
    if (engine.defaults.value(QStringLiteral("gainDb")).toInt() != -9)
        return 99;

    // The template stays in the list and just its favourite mark goes, so the dialog must fall
    // back to the blank entry. The probe result can be reused because its code is still 0 here.
    settings.remove(QStringLiteral("favoriteTemplate"));
    probeNewProjectBlank(probe);
    // Success and failure are swapped here: the probe rejects the dialog, so a created project is
    // the error.
    if (window.createProject())
        return probe->code ? probe->code : 102;
    if (probe->code)
        return probe->code;

    settings.setValue(QStringLiteral("startupProjectMode"), QStringLiteral("chooser"));
    probeStartDialog(probe);
    // The call's outcome is not looked at, so the verdict is the probe's alone.
    window.startupProjects();
    return probe->code;
}

// Steps 14 to 17: deleting a cue asks first, and removes the record only, never the file.
int checkCueDeletion(const QTemporaryDir& folder, Window& window, Engine& engine)
{
    const QString sound = folder.filePath(QStringLiteral("sound.wav"));
    QFile file(sound);
    if (file.open(QIODevice::WriteOnly))
        file.write("fixture");
    file.close();
    // The project made from the template brought no cues, so this import must leave exactly one,
    // the count that the answer No has to preserve.
    engine.addMedia({ sound });
    QPushButton* remove = nullptr;
    // The button is recognised by its caption in the current interface language. If several match,
    // the last one found is clicked.
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == I18n::ui(QStringLiteral("Delete")))
            remove = button;
    }
    if (!remove)
        return 104;
    // Armed before the click, because click() runs the handler at once and does not return until
    // the question is answered.
    probeQuestion(QMessageBox::No);
    remove->click();
    if (engine.cues.size() != 1)
        return 105;
    probeQuestion(QMessageBox::Yes);
    remove->click();
    if (!engine.cues.isEmpty() || !QFileInfo(sound).isFile())
        return 106;
    return 0;
}

// Step 18: one lock file excludes a second holder, and a local server restricted to this
// user carries an activation line.
int checkInstanceMechanics(const QTemporaryDir& folder)
{
    // A fresh identifier keeps the server name from clashing with a second test run or a running
    // program.
    const QString name = QStringLiteral("LumorinTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Two lock objects on one path stand in for two program instances. A timeout of 0 means a
    // single attempt without waiting.
    QLockFile first(folder.filePath(QStringLiteral("instance.lock")));
    QLockFile second(folder.filePath(QStringLiteral("instance.lock")));
    if (!first.tryLock(0)) {
        qWarning() << "first lock" << first.error();
        return 107;
    }
    if (second.tryLock(0)) {
        qWarning() << "second lock incorrectly acquired";
        return 110;
    }
    QLocalServer server;
    // Has to precede listen(), since the option takes effect when the socket is created.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(name)) {
        qWarning() << "local server" << server.errorString();
        return 111;
    }
    QLocalSocket client;
    client.connectToServer(name, QIODevice::ReadWrite);
    // Both ends live in this thread and no event loop runs, so the blocking waits move the
    // connection forward: first the client connects, then the server accepts it.
    if (!client.waitForConnected(SocketWaitMs) || !server.waitForNewConnection(SocketWaitMs))
        return 108;
    QLocalSocket* incoming = server.nextPendingConnection();
    client.write("activate\n");
    client.waitForBytesWritten(SocketWaitMs);
    // The line may have arrived already. Waiting regardless would then sit out the timeout for
    // data that does not come.
    if (incoming->bytesAvailable() == 0)
        incoming->waitForReadyRead(SocketWaitMs);
    const QByteArray received = incoming->readAll();
    // The pending socket is a child of the server; deleting it here ends the connection before the
    // server and the client go.
    delete incoming;
    return received.isEmpty() ? 109 : 0;
}

// The order is part of the check: settings first, then the template, whose file the dialogs need.
// The window is built after both and destroyed on return, while engine and folder still exist.
int runSteps(const QTemporaryDir& folder, Engine& engine)
{
    isolateSettings(folder);
    qApp->setProperty("templateDirectory", folder.filePath(QStringLiteral("templates")));
    const QString templatePath = folder.filePath(QStringLiteral("templates/System.lumorintemplate"));
    if (const int code = checkTemplate(folder, engine, templatePath))
        return code;
    if (const int code = checkRecentAndBlank(folder, engine))
        return code;
    const auto window = std::make_unique<Window>(engine);
    if (const int code = checkDialogs(*window, engine, templatePath))
        return code;
    if (const int code = checkCueDeletion(folder, *window, engine))
        return code;
    return checkInstanceMechanics(folder);
}

} // namespace

int projectsSelfTest(const CommandLine& commandLine, Engine& engine)
{
    Q_UNUSED(commandLine);
    const QTemporaryDir folder;
    if (!folder.isValid())
        return 90;
    return runSteps(folder, engine);
}
