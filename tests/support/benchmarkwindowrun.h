#pragma once

// The tester's window driven as an operator drives it, for the tests that start a run: its
// widgets by object name, and a stand-in engine where the window looks for its engine, beside
// the program (in a test, beside the test's own program).

#include "tester/benchmarkwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace BenchmarkWindowRun {

// A widget the tests need and the window lacks is a fault of the test, not a result: it ends the
// test program with the name.
template<typename Widget>
Widget* child(const BenchmarkWindow& window, const QString& name)
{
    auto* widget = window.findChild<Widget*>(name);
    if (!widget)
        qFatal("the window has no %s", qPrintable(name));
    return widget;
}

inline QString engineBesideProgram()
{
    return QCoreApplication::applicationDirPath() + "/LumorinBenchmarkEngine";
}

// Puts `script` beside the program as its engine; by default one that exits at once. Each test
// that places one removes it when it ends.
inline void placeEngine(const QByteArray& script = "#!/bin/sh\nexit 0\n")
{
    QFile engine(engineBesideProgram());
    QVERIFY(engine.open(QIODevice::WriteOnly | QIODevice::Truncate));
    engine.write(script);
    engine.close();
    QVERIFY(engine.setPermissions(engine.permissions() | QFileDevice::ExeOwner));
}

// A window set for a Custom run of one Blackmagic case and no media, reporting into `reports`,
// whose Start has been clicked with `engineScript` placed as its engine.
inline std::unique_ptr<BenchmarkWindow> startedRun(const QByteArray& engineScript, const QString& reports)
{
    placeEngine(engineScript);
    auto window = std::make_unique<BenchmarkWindow>(TesterOptions::parse(QStringList { "TrevaskBenchmark" }));
    window->show();
    child<QComboBox>(*window, "profileCombo")->setCurrentIndex(0);
    child<QCheckBox>(*window, "ndiCheck")->setChecked(false);
    child<QCheckBox>(*window, "blackmagicCheck")->setChecked(true);
    child<QSpinBox>(*window, "durationSpin")->setValue(5);
    child<QLineEdit>(*window, "reportFolderEdit")->setText(reports);
    child<QPushButton>(*window, "startButton")->click();
    return window;
}

}
