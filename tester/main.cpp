// The benchmark tester: a window that measures a machine by running the show program's engine
// once per case. Its command-line modes either run or say that they are not available in this
// version; none passes without having run. An automatic run starts by itself and ends the
// program with its verdict once the report ZIP is written.
#include "app/exitstatus.h"
#include "platform/process/quitsignals.h"
#include "tester/benchmarkwindow.h"
#include "tester/policyselftest.h"
#include "tester/testeroptions.h"

#include <QApplication>
#include <QImage>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>

namespace {

const char* const styleSheet =
    "QWidget{background:#101722;color:#e5edf8;font:13px 'Segoe UI'}"
    "QPushButton,QLineEdit,QSpinBox,QComboBox{padding:8px;background:#192638;border:1px solid #3b536c;border-radius:4px}"
    "QPushButton:disabled{color:#67768a}QHeaderView::section{padding:9px;background:#1b293e}"
    "QTableWidget{gridline-color:#29384d}QProgressBar{border:1px solid #344b61;text-align:center}"
    "QProgressBar::chunk{background:#269fad}QCheckBox::indicator{border:1px solid white;width:16px;height:16px}"
    "QCheckBox::indicator:checked{background:#39c8d7}";

// Modes whose runs this version cannot carry out: they end at once with a failure code.
int unavailable(const char* mode)
{
    std::fprintf(stderr, "mode %s is not available in this version\n", mode);
    return 254;
}

int run(QApplication& application, const TesterOptions& options)
{
    if (options.policySelfTest)
        return PolicySelfTest::run();
    // A tester ended from outside still ends its event loop, so its engines go with it.
    QuitSignals::install();
    application.setApplicationName(QStringLiteral("TrevaskBenchmark"));
    application.setOrganizationName(QStringLiteral("Trevask"));
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    application.setStyleSheet(QString::fromLatin1(styleSheet));
    BenchmarkWindow window(options);
    window.show();
    if (options.automation())
        QTimer::singleShot(250, &window, &BenchmarkWindow::startAutomaticRun);
    if (!options.renderCheckPath.isEmpty()) {
        // A picture that cannot be written still ends the check with 0: it documents, it does
        // not judge.
        QTimer::singleShot(250, &window, [&window, path = options.renderCheckPath] {
            window.grab().save(path);
            QCoreApplication::exit(0);
        });
    }
    return application.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    return ExitStatus::fromModeResult(run(application, TesterOptions::parse(application.arguments())));
}
