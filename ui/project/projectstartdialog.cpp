/*
 * Offers the recent paths kept in QSettings and passes the chosen one to the `open` callback.
 * Double click and the open button share openCurrent(), while browsing and creating have their own
 * handlers. In each case accept() follows only when the callback answers true, so a failed or
 * cancelled attempt leaves the dialog up for another choice. It only reads the settings; updating
 * the recent list is left to others.
 */
#include "ui/project/projectstartdialog.h"

#include "app/i18n.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

// In this constructor `open` and `create` name the parameters, which are empty-handed after the
// move; calls belong in the member functions and lambdas that use the members. The member `open`
// also hides QDialog::open().
ProjectStartDialog::ProjectStartDialog(QWidget* parent, std::function<bool(const QString&)> open, std::function<bool()> create)
    : QDialog(parent)
    , open(std::move(open))
    , create(std::move(create))
{
    setObjectName(QStringLiteral("ProjectStartDialog"));
    setWindowTitle(I18n::ui(QStringLiteral("Projekte / Zuletzt geöffnet")));
    resize(760, 440);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(I18n::ui(QStringLiteral("Zuletzt geöffnete Projekte")));
    heading->setObjectName(QStringLiteral("Heading"));
    layout->addWidget(heading);
    recent = new QListWidget;
    recent->setObjectName(QStringLiteral("RecentProjects"));
    recent->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no horizontal scrolling, a long path loses its middle, so its start and the file name
    // stay readable.
    recent->setTextElideMode(Qt::ElideMiddle);
    layout->addWidget(recent, 1);
    layout->addWidget(makeButtonRow());
    connect(recent, &QListWidget::itemDoubleClicked, this, [this] { openCurrent(); });
    fillRecent();
}

void ProjectStartDialog::fillRecent()
{
    for (const QString& path : QSettings().value(QStringLiteral("recentProjects")).toStringList()) {
        // Only the last suffix is cut from the name: "Gala.v2.lumorin" is listed as "Gala.v2",
        // with the full path on the second line.
        QString label = QFileInfo(path).completeBaseName() + QLatin1Char('\n') + path;
        if (!QFileInfo(path).isFile())
            label += I18n::ui(QStringLiteral(" · nicht verfügbar"));
        auto* item = new QListWidgetItem(label, recent);
        // The path is kept apart from the label, which also carries the name and perhaps the
        // "nicht verfügbar" mark.
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
        item->setSizeHint(QSize(0, 58));
    }
}

QWidget* ProjectStartDialog::makeButtonRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* openButton = new QPushButton(I18n::ui(QStringLiteral("Projekt öffnen")));
    auto* browseButton = new QPushButton(I18n::ui(QStringLiteral("Durchsuchen …")));
    auto* createButton = new QPushButton(I18n::ui(QStringLiteral("Neues Projekt …")));
    // Enter in the list opens the selected project rather than pressing a default button.
    for (QPushButton* button : { openButton, browseButton, createButton })
        button->setAutoDefault(false);
    connect(openButton, &QPushButton::clicked, this, [this] { openCurrent(); });
    connect(browseButton, &QPushButton::clicked, this, [this] { browse(); });
    connect(createButton, &QPushButton::clicked, this, [this] {
        if (create())
            accept();
    });
    layout->addWidget(openButton);
    layout->addWidget(browseButton);
    layout->addStretch();
    layout->addWidget(createButton);
    return row;
}

void ProjectStartDialog::openCurrent()
{
    const QListWidgetItem* item = recent->currentItem();
    if (!item)
        return;
    const QString path = item->data(Qt::UserRole).toString();
    // Checked again on opening, because entries without a file are still listed and a file can
    // disappear while the dialog is up.
    if (!QFileInfo(path).isFile()) {
        QMessageBox::warning(this, I18n::ui(QStringLiteral("Projekt")), I18n::ui(QStringLiteral("Projektdatei nicht verfügbar.")));
        return;
    }
    if (open(path))
        accept();
}

void ProjectStartDialog::browse()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Lumorin (*.lumorin)"));
    // A cancelled file dialog gives an empty path, which stops here before `open` is called.
    if (!path.isEmpty() && open(path))
        accept();
}
