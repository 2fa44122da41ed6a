// The benchmark tester: a separate window that measures a machine by running the show program
// once per case. Its planning, case driver and reports are not part of this build yet; its
// command-line modes say so instead of passing.
#include "app/exitstatus.h"
#include "platform/process/quitsignals.h"
#include "tester/policyselftest.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStringList>

#include <cstdio>

namespace {

const QStringList testerModes = {
    QStringLiteral("--self-test"), QStringLiteral("--gui-self-test"), QStringLiteral("--event-self-test"),
    QStringLiteral("--event-cancel-self-test"), QStringLiteral("--render-check"),
    QStringLiteral("--focused-plan-self-test"),
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (application.arguments().contains(QStringLiteral("--policy-self-test")))
        return ExitStatus::fromModeResult(PolicySelfTest::run());
    // A tester ended from outside still kills its engines on the way out.
    QuitSignals::install();
    application.setOrganizationName(QStringLiteral("Trevask"));
    application.setApplicationName(QStringLiteral("LumorinBenchmark"));
    for (const QString& mode : testerModes) {
        if (application.arguments().contains(mode)) {
            std::fprintf(stderr, "mode %s is not available in this build\n", qPrintable(mode));
            return ExitStatus::fromModeResult(254);
        }
    }
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Trevask Benchmark"));
    window.setCentralWidget(new QLabel(QStringLiteral("Trevask Benchmark"), &window));
    window.resize(960, 600);
    window.show();
    return ExitStatus::fromModeResult(application.exec());
}
